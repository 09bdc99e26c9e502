// The directory service's parts that the reply socket and the worker do not
// cover: its life cycle, the user's own entry with its dormant
// unregistration, and the sign-off at exit.
#include "directory/DirectoryService.h"
#include "base/net/LocalAddress.h"
#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"
#include "directory/DirectoryKeys.h"
#include "directory/DirectoryRequest.h"
#include "directory/DirectorySocket.h"
#include "directory/DirectoryWorker.h"
#include "directory/SendSocket.h"
#include "directory/ServerAddress.h"
#include "directory/wire/DirectoryWire.h"

#include <stdexcept>

namespace wire = parlino::directory::wire;

DirectoryService::DirectoryService(Context context)
    : m_context(context)
    , m_queue(context.clock, context.flags.appCode)
{
}

DirectoryService::~DirectoryService()
{
    StopWorker();
    CloseReplySocket();
}

void DirectoryService::OpenReplySocket(const QHostAddress& bindAddress)
{
    m_socket = std::make_unique<CDirectorySocket>(*this);
    if (m_socket->Bind(bindAddress, static_cast<quint16>(m_context.ports.directoryReply)))
        m_replyDescriptor = m_socket->descriptor();
}

void DirectoryService::StartWorker()
{
    if (m_worker.running()) return;
    ::StartWorker(m_worker, [this](WorkerControl& c) { DirectoryThreadProc(c, *this); });
}

void DirectoryService::StopWorker() { ::StopWorker(m_worker); }

void DirectoryService::CloseReplySocket()
{
    m_queue.RemoveDirectoryRequests(0);
    m_replyDescriptor = -1;
    m_socket.reset();
}

void DirectoryService::AskIdentityAfterRefusal()
{
    if (m_askIdentity && !exitRequested()) m_askIdentity();
}

void DirectoryService::UpdateDirectoryRegistration()
{
    QString id, word;
    int showMe = 1;
    m_context.identity.locked([&](SettingsStore& s) {
        id = s.readText(Keys::EmailAddress);
        word = s.readText(Keys::SecurityWord);
        showMe = s.readInt(Keys::showMe);
        const QByteArray device = s.readText(Keys::directoryDevice).toLatin1();
        const QByteArray adopted = m_marking.adoptDevice(device);
        if (adopted != device) s.writeText(Keys::directoryDevice, QString::fromLatin1(adopted));
    });
    const char code = m_context.flags.appCode.load();
    // The current registration goes at once; the server hears the old
    // identifier leave through the unregistration kept for it.
    m_queue.RemoveDirectoryRequests(code);

    const ListLock held(m_queue.list());
    if (CDirectoryRequest* previous = m_queue.FindDirectoryRequest(wire::OpUnregister)) {
        previous->SetStatus(CDirectoryRequest::Retiring);
    }
    if (id.isEmpty()) return;
    const QByteArray idBytes = id.toLocal8Bit();
    const std::string payload = wire::MakeRegistrationPayload(idBytes.toStdString(), word.toLocal8Bit().toStdString());
    if (showMe) {
        m_queue.AddDirectoryRequest(QByteArray::fromStdString(payload), code, DirectoryTiming::RequestInterval,
                                    DirectoryTiming::RequestRetries);
    }
    // Kept without being sent, so that the next change of identity can retire it.
    CDirectoryRequest* leave =
        m_queue.AddDirectoryRequest(idBytes, wire::OpUnregister, 0, DirectoryTiming::RequestRetries);
    leave->SetStatus(CDirectoryRequest::Dormant);
}

void DirectoryService::SignOffDirectory()
{
    QString id, host;
    int port = 0;
    m_context.identity.locked([&](const SettingsStore& s) {
        id = s.readText(Keys::EmailAddress);
        host = s.readText(Keys::directoryServerV2);
        port = s.readInt(Keys::directoryServerPortV2);
    });
    // The worker's last answer spares a blocking lookup at exit.
    std::vector<quint32> server;
    if (auto known = m_server.lookup(host); known && !known->empty()) {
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
    DirectorySendSocket socket(m_context.localAddress.listenAddress());
    socket.sendTo(datagram, server.front(), static_cast<quint16>(port));  // no reply is awaited
}
