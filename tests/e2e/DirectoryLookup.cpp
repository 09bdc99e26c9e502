#include "DirectoryLookup.h"

#include "ScriptedDirectory.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTest>
#include <QUdpSocket>

bool WaitUntilListed(const QString& server, const QString& id, const QString& from, int ms)
{
    QUdpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    if (!socket.bind(QHostAddress(from), 18231)) return false;
    const QByteArray key = id.toLatin1();
    const QByteArray ask = ScriptedDirectory::frame('?', {key});
    QElapsedTimer sinceAsked;
    return QTest::qWaitFor(
        [&] {
            if (!sinceAsked.isValid() || sinceAsked.elapsed() >= 200) {
                socket.writeDatagram(ask, QHostAddress(server), 18236);
                sinceAsked.start();
            }
            while (socket.hasPendingDatagrams()) {
                const ScriptedDirectory::Datagram reply{socket.receiveDatagram().data(), QHostAddress(), 0};
                // Online: the key, then the address and the port.
                const qsizetype rest = 5 + reply.key().size() + 1;
                if (reply.opcode() == '?' && reply.bytes.size() > rest && reply.bytes[rest] != '\0') return true;
            }
            return false;
        },
        ms);
}
