#include "directory/DirectoryWorker.h"

#include "app/KibbitApp.h"
#include "app/LocalAddress.h"
#include "app/SettingsKeys.h"
#include "app/SettingsStore.h"
#include "app/WorkerThread.h"
#include "directory/DirectoryDatagram.h"
#include "directory/DirectoryRequest.h"
#include "directory/DirectorySchedule.h"
#include "directory/SendSocket.h"
#include "directory/ServerAddress.h"

#include <chrono>
#include <memory>

namespace {

long long steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// A pass about every second while directory services are on: read the server
// from the settings (under the identity lock, never together with the queue
// lock), then visit the queue from a fresh send socket. While they are off
// the stop flag is looked at every 100 ms.
void DirectoryThreadProc(WorkerControl& control, CKibbitApp& app)
{
    RefreshLocalAddress();
    int passDelaySeconds = 0;
    std::unique_ptr<DirectorySendSocket> socket;
    DirectoryServerResolver resolver(app.DirectoryServer());
    SettingsStore& settings = app.settings();

    while (control.stop.load() != 1) {
        socket.reset();
        if (SleepUnlessStopped(control, passDelaySeconds * 1000)) break;

        std::unique_lock identity(app.IdentityLock());
        if (!app.GetDirectoryEnabled()) {
            identity.unlock();
            SleepUnlessStopped(control, 100);
            continue;
        }
        const QString host = settings.readText(Keys::directoryServerV2);
        const int port = settings.readInt(Keys::directoryServerPortV2);
        identity.unlock();
        RefreshLocalAddress();
        passDelaySeconds = 1;
        if (!IsNetworkUp() || control.stop.load() == 1) continue;

        socket = std::make_unique<DirectorySendSocket>(LocalAddressService::instance().listenAddress());
        // Looked up before the queue is locked: a slow resolver must not hold
        // up the reply socket on the UI thread.
        const std::optional<quint32> server = resolver.resolve(host, steadyMs());
        const bool portOk = port > 0 && port <= 65535;
        VisitDirectoryQueue(
            app.DirectoryQueue(), app.clock(),
            [&](const CDirectoryRequest& request) {
                if (!server || !portOk) return;
                if (const auto datagram = BuildRequestDatagram(request, app.chatPort)) {
                    socket->sendTo(*datagram, *server, static_cast<quint16>(port));
                }
            },
            control.stop);
    }
    socket.reset();
    control.stop = 0;
}
