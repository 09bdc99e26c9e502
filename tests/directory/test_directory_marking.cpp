// The program's side of the marked datagrams, against a directory server
// scripted on loopback: requests from the reply socket, plain while the
// server gives no cookie (so a plain server sees what it always saw), a
// cookie asked for when a request went unanswered, marked requests (with the
// device token in registrations) once one came. App 127.0.14.2, servers
// 127.0.14.1 and 127.0.14.3.
#include "DirectoryTestApp.h"
#include "ScriptedDirectory.h"
#include "base/settings/SettingsKeys.h"
#include "directory/DirectoryKeys.h"
#include "directory/wire/DirectoryWire.h"

#include <QTest>

namespace {

constexpr char kApp[] = "127.0.14.2";
constexpr char kServer[] = "127.0.14.1";
constexpr char kMarkingServer[] = "127.0.14.3";
constexpr int kWait = 8000;
constexpr char kCookie[] = "0123456789abcdef";

using Datagram = ScriptedDirectory::Datagram;
namespace wire = parlino::directory::wire;

std::optional<wire::Marked> marked(const Datagram& d, wire::ParsedDatagram& keep)
{
    keep = wire::ParseDatagram(
        std::span(reinterpret_cast<const std::uint8_t*>(d.bytes.constData()), static_cast<size_t>(d.bytes.size())));
    return wire::ReadMarked(keep);
}

}  // namespace

class TestDirectoryMarking : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void plainServerThatAnswersSeesPlainRequests()
    {
        ScriptedDirectory server(kServer);
        server.onDatagram = [&](const Datagram& d) {
            if (d.opcode() == 'w') server.answer(d, 'w', {d.key()});
            if (d.opcode() == '?') server.answer(d, '?', {d.key()});
        };
        DirectoryTestApp c(kApp, kServer);
        c.t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        QVERIFY(c.start());
        c.open({"Bob", "Cy"});
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 3, kWait);
        c.t.clock.seconds += 60;  // and once more, a minute later
        QTRY_COMPARE_WITH_TIMEOUT(server.received.size(), 6, kWait);
        QTest::qWait(1500);
        // Exactly the plain requests, from the reply socket.
        QCOMPARE(ScriptedDirectory::keys(server.received), QStringList({"wann", "?Bob", "?Cy", "wann", "?Bob", "?Cy"}));
        QCOMPARE(server.received[0].bytes.toHex(), QByteArray("b602000077616e6e00313832333400"));
        for (const Datagram& d : server.received) QCOMPARE(d.fromPort, quint16(18231));
    }

    void unansweredRequestAsksForACookie()
    {
        ScriptedDirectory server(kServer);  // answers nothing
        DirectoryTestApp c(kApp, kServer);
        c.t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        QVERIFY(c.start());
        QTRY_VERIFY_WITH_TIMEOUT(server.with('w').size() >= 2, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!server.with('+').isEmpty(), kWait);
        // Not before the first try went unanswered, and one a pass at most.
        const QList<Datagram> asks = server.with('+');
        QVERIFY(asks.first().atMs > server.with('w').first().atMs);
        QCOMPARE(asks.first().bytes,
                 QByteArray::fromStdString(std::string(reinterpret_cast<const char*>(wire::BuildCookieRequest().data()),
                                                       wire::BuildCookieRequest().size())));
        QVERIFY(asks.size() <= server.with('w').size());
    }

    void cookieMarksTheRequests()
    {
        // A server that offers a cookie beside its answer to a registration
        // from UDP 18231, and answers marked requests at their port.
        ScriptedDirectory server(kMarkingServer);
        QList<Datagram> marks;
        server.onDatagram = [&](const Datagram& d) {
            if (d.opcode() == 'w') {
                server.answer(d, 'w', {d.key()});
                server.send(ScriptedDirectory::frame('+', {"P1", kCookie}), d.from, d.fromPort);
                return;
            }
            wire::ParsedDatagram p;
            const auto m = marked(d, p);
            if (!m || m->kind == 0) return;
            marks << d;
            const QByteArray key(m->args[0].data(), qsizetype(m->args[0].size()));
            if (m->kind == 'w') server.send(ScriptedDirectory::frame('w', {key}), d.from, d.fromPort);
            if (m->kind == '?')
                server.send(ScriptedDirectory::frame('?', {key, "10.0.0.9", "18234"}), d.from, d.fromPort);
        };
        DirectoryTestApp c(kApp, kMarkingServer);
        c.t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann"));
        c.t.settings().writeText(Keys::SecurityWord, QStringLiteral("aw"));
        QVERIFY(c.start());
        QTRY_VERIFY_WITH_TIMEOUT(!server.with('w').isEmpty(), kWait);
        // Asked about after the cookie came: marked, answered at its port.
        c.open({"Bob"});
        QTRY_COMPARE_WITH_TIMEOUT(c.contact("Bob")->GetAddress(), QStringLiteral("10.0.0.9"), kWait);
        // The next registration is marked too, with the program's device token.
        c.app().directory().queue().MakeDirectoryRequestsDue('w');
        auto markedRegistration = [&] {
            return std::any_of(marks.begin(), marks.end(), [](const Datagram& d) {
                wire::ParsedDatagram p;
                const auto m = marked(d, p);
                return m && m->kind == 'w';
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(markedRegistration(), kWait);
        const QByteArray device = c.t.settings().readText(Keys::directoryDevice).toLatin1();
        QVERIFY(wire::IsHexText(std::string_view(device.constData(), size_t(device.size())), wire::DeviceDigits));
        bool sawRegistration = false;
        for (const Datagram& d : marks) {
            wire::ParsedDatagram p;
            const auto m = marked(d, p);
            QVERIFY(m);
            QCOMPARE(QByteArray(m->cookie.data(), qsizetype(m->cookie.size())), QByteArray(kCookie));
            QCOMPARE(d.fromPort, quint16(18231));
            if (m->kind != 'w') continue;
            sawRegistration = true;
            QCOMPARE(m->args.size(), std::size_t{3});
            QCOMPARE(QByteArray(m->args[0].data(), qsizetype(m->args[0].size())), QByteArray("ann\x01"
                                                                                             "aw"));
            QCOMPARE(QByteArray(m->args[2].data(), qsizetype(m->args[2].size())), device);
        }
        QVERIFY(sawRegistration);
        // Answered: the registration waits out its interval again.
        QTRY_COMPARE_WITH_TIMEOUT(c.request('w', [](const CDirectoryRequest& r) { return r.GetRetriesLeft(); }), 5,
                                  kWait);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryMarking)
#include "test_directory_marking.moc"
