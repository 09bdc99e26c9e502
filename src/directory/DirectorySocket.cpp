#include "directory/DirectorySocket.h"

#include "app/AppUi.h"
#include "app/KibbitApp.h"
#include "app/MessageBox.h"
#include "app/Services.h"
#include "app/SettingsKeys.h"
#include "app/SettingsStore.h"
#include "app/Strings.h"
#include "contacts/Chatter.h"
#include "contacts/KibbitDoc.h"
#include "directory/DirectoryDatagram.h"
#include "directory/DirectoryRequest.h"
#include "directory/DirectoryTexts.h"
#include "directory/ServerAddress.h"
#include "directory/wire/DirectoryWire.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QPointer>
#include <QTimer>

#include <algorithm>

CDirectorySocket::CDirectorySocket(CKibbitApp& app, QObject* parent)
    : QObject(parent)
    , m_app(app)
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
    QString host;
    {
        std::lock_guard g(m_app.IdentityLock());
        host = m_app.settings().readText(Keys::directoryServerV2);
    }
    std::optional<std::vector<quint32>> server = LiteralIPv4(host);
    if (!server) server = m_app.DirectoryServer().lookup(host);
    return server && std::find(server->begin(), server->end(), *from) != server->end();
}

bool CDirectorySocket::ProcessReply(std::span<const std::uint8_t> datagram, const QHostAddress& sender)
{
    const std::optional<DirectoryReply> reply = ParseDirectoryReply(datagram);
    if (!reply || !IsFromDirectoryServer(sender)) return false;

    auto& queue = m_app.DirectoryQueue();
    auto g = queue.guard();
    CDirectoryRequest* found = nullptr;
    for (CDirectoryRequest* r : queue.snapshot()) {
        if (r->GetOpcode() == reply->opcode && r->ComparePayload(reply->key) == 0) {
            found = r;
            break;
        }
    }
    const std::time_t now = m_app.clock().now();
    if (found && reply->opcode == appCode.load()) found->Acknowledge(now);

    switch (reply->opcode) {
    case parlino::directory::wire::OpRefused:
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
            if (CKibbitDoc* doc = CKibbitDoc::instance()) {
                if (CChatter* contact = doc->FindById(QString::fromLocal8Bit(reply->key))) {
                    contact->SetAddress(QString::fromLocal8Bit(reply->address));
                    contact->SetPort(reply->port);
                }
            }
        }
        break;
    case 'w':
        m_app.SetDirectoryIndicator(1);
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
    // The message and the identity dialog run with the queue locked: the
    // worker sends nothing until the user has answered, and replies read by
    // the nested event loop take the lock again on this thread.
    CKibbitApp& app = m_app;
    QPointer<CDirectorySocket> self(this);
    {
        auto g = app.DirectoryQueue().guard();
        QString id;
        {
            std::lock_guard identity(app.IdentityLock());
            id = app.settings().readText(Keys::EmailAddress);
        }
        app.ui().messageBox(nullptr, DirectoryText::IdentifierInUse.arg(id), Text::Parlino,
                            Mb::Ok | Mb::IconExclamation);
        if (!app.exitRequested()) app.AskIdentity();
    }
    if (self) m_refusalShowing = false;
}
