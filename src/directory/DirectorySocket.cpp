#include "directory/DirectorySocket.h"

#include "base/platform/Services.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/ui/Notices.h"
#include "directory/DirectoryDatagram.h"
#include "directory/DirectoryKeys.h"
#include "directory/DirectoryRequest.h"
#include "directory/DirectoryService.h"
#include "directory/DirectoryTexts.h"
#include "directory/ServerAddress.h"
#include "directory/wire/DirectoryWire.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QPointer>
#include <QTimer>

#include <algorithm>

CDirectorySocket::CDirectorySocket(DirectoryService& directory, QObject* parent)
    : QObject(parent)
    , m_directory(directory)
{
    // Plain UDP: the server answers the address the requests came from (the
    // worker sends directly), so replies never pass through a proxy.
    m_socket.setProxy(QNetworkProxy::NoProxy);
    connect(&m_socket, &QUdpSocket::readyRead, this, &CDirectorySocket::OnReadyRead);
}

CDirectorySocket::~CDirectorySocket() = default;

bool CDirectorySocket::Bind(const QHostAddress& address, quint16 port)
{
    return m_socket.bind(address, port, QAbstractSocket::DontShareAddress);
}

void CDirectorySocket::OnReadyRead()
{
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram d = m_socket.receiveDatagram();
        if (!d.isValid()) break;  // a read error: nothing more to take now
        const QByteArray data = d.data();
        ProcessReply(
            std::span(reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<size_t>(data.size())),
            d.senderAddress());
    }
}

bool CDirectorySocket::IsFromDirectoryServer(const QHostAddress& sender) const
{
    const auto from = ToIPv4(sender);
    if (!from) return false;
    const QString host = m_directory.context().identity.readText(Keys::directoryServerV2);
    std::optional<std::vector<quint32>> server = LiteralIPv4(host);
    if (!server) server = m_directory.DirectoryServer().lookup(host);
    return server && std::find(server->begin(), server->end(), *from) != server->end();
}

bool CDirectorySocket::ProcessReply(std::span<const std::uint8_t> datagram, const QHostAddress& sender)
{
    const std::optional<DirectoryReply> reply = ParseDirectoryReply(datagram);
    if (!reply || !IsFromDirectoryServer(sender)) return false;
    const std::time_t now = m_directory.context().clock.now();
    // Any answer of the server shows it can be reached.
    m_directory.reachability().replied(now);

    auto& queue = m_directory.queue().list();
    const ListLock held(queue);
    CDirectoryRequest* found = nullptr;
    for (CDirectoryRequest* r : queue.items()) {
        if (r->GetOpcode() == reply->opcode && r->ComparePayload(reply->key) == 0) {
            found = r;
            break;
        }
    }
    if (found && reply->opcode == m_directory.context().flags.appCode.load()) found->Acknowledge(now);

    switch (reply->opcode) {
    case parlino::directory::wire::OpRefused:
        // parlino-directory names the refused ID, and a plain "!" goes to UDP
        // 18231 of whatever address its request claimed to come from: from a
        // server that speaks the marked datagrams, one about another ID is not
        // about this program's registration.
        if (const auto from = ToIPv4(sender);
            from && m_directory.marking().cookie(*from)
            && reply->key.compare(m_directory.context().identity.id().toLocal8Bit(), Qt::CaseInsensitive) != 0)
            break;
        if (!m_refusalShowing) {
            // Shown from the event loop rather than from inside the read
            // notification, so that replies arriving while it is up are still
            // read (the socket does not notify again from within its own
            // notification) and a second "!" finds the flag set.
            m_refusalShowing = true;
            QTimer::singleShot(0, this, &CDirectorySocket::ShowRefusal);
        }
        if (found) found->Acknowledge(now);
        break;
    case parlino::directory::wire::OpQuery:
        if (found) {
            found->Acknowledge(now);
            if (PresenceSink* sink = m_directory.presenceSink()) {
                sink->ContactReported(ByteText::fromBytes(reply->key), ByteText::decode(reply->address), reply->port);
            }
        }
        break;
    case 'w':
        m_directory.context().flags.directoryIndicator = 1;
        break;
    case parlino::directory::wire::OpMarked:
        if (const auto from = ToIPv4(sender); from && !reply->cookie.isEmpty())
            m_directory.marking().received(*from, reply->cookie);
        break;
    default:
        break;
    }

    if (found && found->GetStatus() == CDirectoryRequest::Retiring) {
        queue.remove(found);
        delete found;
    }
    return true;
}

void CDirectorySocket::ShowRefusal()
{
    // Nothing is sent while the message and the identity dialog are up, so
    // the refused identity does not go out again meanwhile. The worker is
    // told so by a flag rather than kept waiting on the queue's lock: nothing
    // modal runs under a lock, and the worker stays free to stop.
    DirectoryService& directory = m_directory;
    QPointer<CDirectorySocket> self(this);
    directory.setSendingPaused(true);
    const QString id = directory.context().identity.id();
    directory.context().boxes.messageBox(nullptr, DirectoryText::IdentifierInUse.arg(id), Text::Parlino,
                                         Mb::Ok | Mb::IconExclamation);
    directory.AskIdentityAfterRefusal();
    directory.setSendingPaused(false);
    if (self) m_refusalShowing = false;
}
