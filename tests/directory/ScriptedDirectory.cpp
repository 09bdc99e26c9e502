#include "ScriptedDirectory.h"

#include "directory/wire/DirectoryWire.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>

#include <string>
#include <vector>

QByteArray ScriptedDirectory::Datagram::key() const
{
    // Four checksum bytes and the opcode come first, so text can only start at offset 5.
    if (bytes.size() <= 5) return QByteArray();
    const QByteArray rest = bytes.mid(5);
    const qsizetype nul = rest.indexOf('\0');
    return nul < 0 ? rest : rest.left(nul);
}

ScriptedDirectory::ScriptedDirectory(const char* address, quint16 port)
{
    m_clock.start();
    m_socket.setProxy(QNetworkProxy::NoProxy);
    m_socket.bind(QHostAddress(QString::fromLatin1(address)), port);
    connect(&m_socket, &QUdpSocket::readyRead, this, &ScriptedDirectory::read);
}

void ScriptedDirectory::read()
{
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram d = m_socket.receiveDatagram();
        if (!d.isValid()) break;
        received << Datagram{d.data(), d.senderAddress(), m_clock.elapsed(), static_cast<quint16>(d.senderPort())};
        if (onDatagram) onDatagram(received.last());
    }
}

QList<ScriptedDirectory::Datagram> ScriptedDirectory::with(char opcode, const QByteArray& key) const
{
    QList<Datagram> out;
    for (const Datagram& d : received) {
        // A null key matches any datagram with the opcode; an empty but non-null key matches only
        // those without text.
        if (d.opcode() == opcode && (key.isNull() || d.key() == key)) out << d;
    }
    return out;
}

void ScriptedDirectory::send(const QByteArray& datagram, const QHostAddress& to, quint16 port)
{
    m_socket.writeDatagram(datagram, to, port);
}

void ScriptedDirectory::answer(const Datagram& request, char opcode, std::initializer_list<QByteArray> fields)
{
    send(frame(opcode, fields), request.from);
}

QStringList ScriptedDirectory::keys(const QList<Datagram>& list)
{
    QStringList out;
    for (const Datagram& d : list) {
        out << QString(QLatin1Char(d.opcode())) + QString::fromLatin1(d.key()).replace(QChar(1), QLatin1Char('|'));
    }
    return out;
}

QByteArray ScriptedDirectory::frame(char opcode, std::initializer_list<QByteArray> fields)
{
    // The views point into these strings, so all of them are stored before the first view is made;
    // growing the vector later could leave views dangling.
    std::vector<std::string> texts;
    for (const QByteArray& f : fields) texts.push_back(f.toStdString());
    std::vector<std::string_view> views(texts.begin(), texts.end());
    const auto bytes = parlino::directory::wire::BuildDatagram(static_cast<std::uint8_t>(opcode), views);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}
