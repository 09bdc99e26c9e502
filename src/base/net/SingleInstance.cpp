#include "base/net/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kConnectMs = 2000;

// The peer of a local connection is this user.
bool peerIsThisUser(const QLocalSocket& socket)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    return cred.uid == ::getuid();
}

}  // namespace

SingleInstance::SingleInstance(const QString& socketPath, QObject* parent)
    : QObject(parent)
    , m_path(socketPath)
{
}

SingleInstance::~SingleInstance()
{
    // The socket file goes with the copy that made it, and its connections
    // with it while this object is whole.
    m_server.reset();
}

QString SingleInstance::currentDisplay(const QString& platformName)
{
    QString display;
    if (platformName.startsWith(QLatin1String("wayland"))) {
        display = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    } else if (platformName == QLatin1String("xcb")) {
        display = qEnvironmentVariable("DISPLAY");
    }
    return platformName + QLatin1Char(':') + display;
}

QString SingleInstance::channelPath(const QString& display, const QHostAddress& listenAddress,
                                    const QString& dataFolder)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty() || !QFileInfo(runtime).isDir()) return QString();
    // A socket's path is short (108 bytes): the key goes in as a digest.
    const QByteArray key =
        display.toUtf8() + '\n' + listenAddress.toString().toUtf8() + '\n' + QDir::cleanPath(dataFolder).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16);
    return runtime + QStringLiteral("/parlino-") + QString::fromLatin1(digest);
}

SingleInstance::Claim SingleInstance::claim(const QString& listFile)
{
    if (m_path.isEmpty()) return Claim::First;
    const QByteArray request = InstanceMessage::build(listFile);
    // Two starts at once: the second waits here until the first listens.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    lock.setStaleLockTime(10'000);
    const bool locked = lock.tryLock(HandOverTimeoutMs);
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (socket.waitForConnected(kConnectMs)) {
        if (locked) lock.unlock();
        return handOver(socket, request);
    }
    // Nobody listens there (a socket left by a copy that is gone, or none):
    // this start is the first. One that is there but busy is not replaced.
    const QLocalSocket::LocalSocketError error = socket.error();
    if (error != QLocalSocket::ConnectionRefusedError && error != QLocalSocket::ServerNotFoundError) {
        return Claim::NoAnswer;
    }
    if (locked) {
        QLocalServer::removeServer(m_path);
        listen();
    }
    return Claim::First;
}

SingleInstance::Claim SingleInstance::handOver(QLocalSocket& socket, const QByteArray& request)
{
    // A path that cannot travel is still a start: the running copy comes up.
    const QByteArray sent = request.isEmpty() ? InstanceMessage::build(QString()) : request;
    socket.write(sent);
    if (socket.bytesToWrite() > 0 && !socket.waitForBytesWritten(HandOverTimeoutMs)) return Claim::NoAnswer;
    QByteArray answer;
    const QByteArrayView expected(InstanceMessage::Answer);
    while (answer.size() < expected.size() && socket.waitForReadyRead(HandOverTimeoutMs)) {
        answer += socket.read(expected.size() - answer.size());
    }
    return answer == expected ? Claim::HandedOver : Claim::NoAnswer;
}

bool SingleInstance::listen()
{
    m_server = std::make_unique<QLocalServer>();
    // The socket itself is for this user only; the runtime folder is too.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(MaxClients);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (m_server->listen(m_path)) return true;
    m_server.reset();
    return false;
}

bool SingleInstance::listening() const { return m_server && m_server->isListening(); }

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* client = m_server->nextPendingConnection()) {
        if (m_clients >= MaxClients || !peerIsThisUser(*client)) {
            client->abort();
            client->deleteLater();
            continue;
        }
        ++m_clients;
        client->setReadBufferSize(InstanceMessage::MaxRequestBytes);
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QObject::destroyed, this, [this] { --m_clients; });
        connect(client, &QLocalSocket::readyRead, this, [this, client] { onClientData(client); });
        QTimer::singleShot(ClientTimeoutMs, client, [client] {
            client->abort();
            client->deleteLater();
        });
    }
}

void SingleInstance::onClientData(QLocalSocket* client)
{
    // The socket keeps what came until it is read: at most one request's worth.
    const InstanceMessage::Parsed parsed = InstanceMessage::parse(client->peek(client->bytesAvailable()));
    switch (parsed.status) {
    case InstanceMessage::Status::Incomplete:
        return;
    case InstanceMessage::Status::Refused:
        client->abort();
        client->deleteLater();
        return;
    case InstanceMessage::Status::Complete:
        break;
    }
    client->readAll();
    client->write(InstanceMessage::Answer);
    client->disconnectFromServer();
    Q_EMIT requested(parsed.request.kind == InstanceMessage::Request::Kind::Open ? parsed.request.path : QString());
}
