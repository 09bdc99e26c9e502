#include "directory/DirectoryWorker.h"

#include "base/net/LocalAddress.h"
#include "base/platform/Services.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"
#include "base/threads/WorkerThread.h"
#include "directory/DirectoryDatagram.h"
#include "directory/DirectoryKeys.h"
#include "directory/DirectoryMarking.h"
#include "directory/DirectoryRequest.h"
#include "directory/DirectorySchedule.h"
#include "directory/DirectoryService.h"
#include "directory/SendSocket.h"
#include "directory/ServerAddress.h"
#include "directory/wire/DirectoryWire.h"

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
void DirectoryThreadProc(WorkerControl& control, DirectoryService& directory)
{
    LocalAddressService& local = directory.context().localAddress;
    local.RefreshLocalAddress();
    int passDelaySeconds = 0;
    std::unique_ptr<DirectorySendSocket> socket;
    DirectoryServerResolver resolver(directory.DirectoryServer());
    const DirectoryService::Context& c = directory.context();

    while (control.stop.load() != 1) {
        socket.reset();
        if (c.clock.sleepUnlessStopped(control.stop, passDelaySeconds * 1000)) break;

        if (!c.flags.directoryEnabled.load()) {
            directory.reachability().serving(QString());
            c.clock.sleepUnlessStopped(control.stop, 100);
            continue;
        }
        QString host;
        int port = 0;
        c.identity.locked([&](const SettingsStore& s) {
            host = s.readText(Keys::directoryServerV2);
            port = s.readInt(Keys::directoryServerPortV2);
        });
        local.RefreshLocalAddress();
        passDelaySeconds = 1;
        if (!local.IsNetworkUp() || control.stop.load() == 1 || directory.sendingPaused()) continue;

        const int reply = directory.replyDescriptor();
        socket = std::make_unique<DirectorySendSocket>(reply >= 0 ? DirectorySendSocket::borrowing(reply)
                                                                  : DirectorySendSocket(local.listenAddress()));
        // Looked up before the queue is locked: a slow resolver must not hold
        // up the reply socket on the UI thread.
        const std::optional<quint32> server = resolver.resolve(host, steadyMs());
        const bool portOk = port > 0 && port <= 65535;
        const QByteArray device = directory.marking().device();
        bool askedForCookie = false;
        directory.reachability().serving(host + QLatin1Char(':') + QString::number(port));
        VisitDirectoryQueue(
            directory.queue().list(), c.clock,
            [&](const CDirectoryRequest& request) {
                if (!server || !portOk) return;
                const auto to = static_cast<quint16>(port);
                const DirectoryMarking::Plan plan = directory.marking().plan(*server, request, askedForCookie);
                if (plan.askForCookie) {
                    socket->sendTo(parlino::directory::wire::BuildCookieRequest(), *server, to);
                    askedForCookie = true;
                }
                // The port others reach the chat listener at, as the server sees this host.
                const int chatPort = local.GetAnnouncedAddress(QHostAddress(*server), c.ports.chat).chatPort;
                const auto datagram = plan.marked ? BuildMarkedRequestDatagram(request, chatPort, plan.cookie, device)
                                                  : BuildRequestDatagram(request, chatPort);
                if (datagram) socket->sendTo(*datagram, *server, to);
            },
            control.stop,
            [&](const CDirectoryRequest& request) {
                // A burst is sent once due, an interval after the last one began.
                directory.reachability().burstUnanswered(request.GetLastSent() + request.GetInterval());
            });
    }
    socket.reset();
    control.stop = 0;
}
