// The user's own entry in the directory: the registration with its dormant
// unregistration, and the sign-off at exit.
#include "app/KibbitApp.h"
#include "app/LocalAddress.h"
#include "app/SettingsKeys.h"
#include "app/SettingsStore.h"
#include "directory/DirectoryRequest.h"
#include "directory/SendSocket.h"
#include "directory/ServerAddress.h"
#include "directory/wire/DirectoryWire.h"

#include <stdexcept>

namespace wire = parlino::directory::wire;

void CKibbitApp::UpdateDirectoryRegistration()
{
    QString id, word;
    int showMe = 1;
    {
        std::lock_guard g(m_identityLock);
        id = settings().readText(Keys::EmailAddress);
        word = settings().readText(Keys::SecurityWord);
        showMe = settings().readInt(Keys::showMe);
    }
    const char code = appCode.load();
    // The current registration goes at once; the server hears the old
    // identifier leave through the unregistration kept for it.
    RemoveDirectoryRequests(code);

    auto g = m_directoryQueue.guard();
    if (CDirectoryRequest* previous = FindDirectoryRequest(wire::OpUnregister)) {
        previous->SetStatus(CDirectoryRequest::Retiring);
    }
    if (id.isEmpty()) return;
    const QByteArray idBytes = id.toLocal8Bit();
    const std::string payload = wire::MakeRegistrationPayload(idBytes.toStdString(), word.toLocal8Bit().toStdString());
    if (showMe) {
        AddDirectoryRequest(QByteArray::fromStdString(payload), code, DirectoryTiming::RequestInterval,
                            DirectoryTiming::RequestRetries);
    }
    // Kept without being sent, so that the next change of identity can retire it.
    CDirectoryRequest* leave = AddDirectoryRequest(idBytes, wire::OpUnregister, 0, DirectoryTiming::RequestRetries);
    leave->SetStatus(CDirectoryRequest::Dormant);
}

void CKibbitApp::SignOffDirectory()
{
    QString id, host;
    int port = 0;
    {
        std::lock_guard g(m_identityLock);
        id = settings().readText(Keys::EmailAddress);
        host = settings().readText(Keys::directoryServerV2);
        port = settings().readInt(Keys::directoryServerPortV2);
    }
    // The worker's last answer spares a blocking lookup at exit.
    std::vector<quint32> server;
    if (auto known = m_directoryServer.lookup(host); known && !known->empty()) {
        server = *known;
    } else {
        server = ResolveIPv4(host);
    }
    if (server.empty() || port <= 0 || port > 65535) return;
    const QByteArray idBytes = id.toLocal8Bit();
    wire::Bytes datagram;
    try {
        datagram =
            wire::BuildUnregistration(std::string_view(idBytes.constData(), static_cast<size_t>(idBytes.size())));
    } catch (const std::invalid_argument&) {
        return;
    }
    DirectorySendSocket socket(LocalAddressService::instance().listenAddress());
    socket.sendTo(datagram, server.front(), static_cast<quint16>(port));  // no reply is awaited
}
