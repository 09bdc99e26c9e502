#include "AdPush.h"

#include "ads/AdRecord.h"
#include "base/widgets/Pictures.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTcpSocket>

namespace AdPush {

QByteArray BannerImage(const QImage& picture) { return PaletteImageBytes(picture, Ad::Width, Ad::Height); }

QByteArray DefaultName(const QString& picturePath, const QByteArray& record)
{
    QByteArray base;
    for (const QChar c : QFileInfo(picturePath).completeBaseName()) {
        if (base.size() >= 40) break;
        const char l = c.toLatin1();
        const bool kept = (l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z') || (l >= '0' && l <= '9') || l == '-'
                          || l == '_' || l == '.';
        base += kept ? l : '_';
    }
    while (base.startsWith('.')) base.remove(0, 1);
    if (base.isEmpty()) base = "ad";
    const QByteArray hash = QCryptographicHash::hash(record, QCryptographicHash::Sha256).toHex().left(8);
    return base + '-' + hash + ".AD";
}

namespace {

QString describe(const QTcpSocket& socket) { return socket.errorString(); }

// Reads exactly size bytes, or fewer when the connection ends or the time runs out.
QByteArray readExactly(QTcpSocket& socket, qsizetype size, int timeoutMs)
{
    QByteArray bytes;
    while (bytes.size() < size) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs)) break;
        bytes += socket.read(size - bytes.size());
    }
    return bytes;
}

bool writeAll(QTcpSocket& socket, const QByteArray& bytes, int timeoutMs)
{
    if (socket.write(bytes) != bytes.size()) return false;
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs)) return false;
    }
    return true;
}

}  // namespace

Outcome Push(const QString& host, quint16 port, const QByteArray& name, const QByteArray& record, bool compress,
             int timeoutMs)
{
    Outcome out;
    const QByteArray wire = Ad::EncodeRecord(record, compress);
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(timeoutMs)) {
        out.error = QStringLiteral("cannot connect to %1 port %2: %3").arg(host).arg(port).arg(describe(socket));
        return out;
    }
    if (!writeAll(socket, Ad::BuildHeader(name, compress ? 1 : 0, qint32(wire.size())), timeoutMs)) {
        out.error = QStringLiteral("cannot send the header: %1").arg(describe(socket));
        return out;
    }
    const QByteArray replyBytes = readExactly(socket, Ad::ReplySize, timeoutMs);
    const std::optional<bool> stored = Ad::ParseReply(replyBytes);
    if (!stored) {
        out.error = replyBytes.isEmpty() && socket.state() != QAbstractSocket::ConnectedState
                        ? QStringLiteral("%1 closed the connection without a reply: it refused the ad").arg(host)
                        : QStringLiteral("%1 did not answer as Parlino does").arg(host);
        return out;
    }
    if (*stored) {
        out.kind = Outcome::AlreadyStored;
        return out;
    }
    if (!writeAll(socket, wire, timeoutMs)) {
        out.error = QStringLiteral("cannot send the ad: %1").arg(describe(socket));
        return out;
    }
    // The program closes the connection once it has taken the ad.
    if (socket.state() == QAbstractSocket::ConnectedState && !socket.waitForDisconnected(timeoutMs)) {
        out.error = QStringLiteral("%1 did not close the connection after the ad: it may not have taken it").arg(host);
        return out;
    }
    out.kind = Outcome::Sent;
    return out;
}

}  // namespace AdPush
