// One address floods a real program's chat port with commands nobody knows
// and with chat requests, more than its questions can hold; a second real
// program then asks for a chat. Its request reaches the user, who closes
// only a few boxes first, and the requests that found no place are answered
// (REGR) and told in the group window afterwards. Addresses 127.0.6.120-129.
#include "DesktopSession.h"
#include "ProgramFiles.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

#include <deque>
#include <memory>

namespace {

const QString kProgram = BinDir() + QStringLiteral("/parlino");
constexpr int kStartMs = 30000;
const QString kTarget = QStringLiteral("127.0.6.120");
const QString kAsker = QStringLiteral("127.0.6.121");
const QString kFlood = QStringLiteral("127.0.6.122");

// A connection of the flood: greeted, it sends one message and stays.
struct FloodPeer {
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    QByteArray received;
    bool greeted() const { return received.startsWith("INIT"); }
};

}  // namespace

class TestPromptFloodE2e : public QObject
{
    Q_OBJECT
    DesktopSession m_session;

    // Opens count connections from the flood's address, each sending message
    // once greeted; true once all have been greeted or turned away.
    bool flood(std::deque<FloodPeer>& peers, int count, const QByteArray& message)
    {
        const size_t first = peers.size();
        for (int i = 0; i < count; ++i) {
            peers.emplace_back();
            FloodPeer& p = peers.back();
            p.socket->bind(QHostAddress(kFlood), 0);
            p.socket->connectToHost(kTarget, 18234);
        }
        for (size_t i = first; i < peers.size(); ++i) {
            FloodPeer& p = peers[i];
            QObject::connect(p.socket.get(), &QIODevice::readyRead, p.socket.get(), [&p, message] {
                const bool was = p.greeted();
                p.received += p.socket->readAll();
                if (!was && p.greeted()) p.socket->write(message + QByteArray(1, '\0'));
            });
        }
        return QTest::qWaitFor(
            [&] {
                for (size_t i = first; i < peers.size(); ++i) {
                    const FloodPeer& p = peers[i];
                    if (!p.greeted() && p.socket->state() == QAbstractSocket::ConnectedState) return false;
                }
                return true;
            },
            10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        if (!m_session.start(&why)) QSKIP(qPrintable(why));
    }

    void aRealRequestReachesTheUserThroughAFloodFromOneAddress()
    {
        ProgramRun target(m_session, QStringLiteral("target"));
        ProgramRun asker(m_session, QStringLiteral("asker"));
        target.writeSettings({{"EmailAddress", "target@example.org"},
                              {"NickName", "Target"},
                              {"useDirectory", "0"},
                              {"loggingOn", "1"}});
        asker.writeSettings(
            {{"EmailAddress", "asker@example.org"}, {"NickName", "Asker"}, {"useDirectory", "0"}, {"loggingOn", "1"}});
        QVERIFY(WriteListFile(asker.home() + QStringLiteral("/asker.pnl"), QStringLiteral("Target"), kTarget));
        QVERIFY(target.start(kProgram, {QStringLiteral("--listen-address"), kTarget}));
        QVERIFY(asker.start(kProgram,
                            {QStringLiteral("--listen-address"), kAsker, asker.home() + QStringLiteral("/asker.pnl")}));
        QVERIFY(!m_session.waitForWindow(QStringLiteral("^Contacts.pnl - Parlino$"), kStartMs).isEmpty());
        const QString askerWindow = m_session.waitForWindow(QStringLiteral("^asker.pnl - Parlino$"), kStartMs);
        QVERIFY(!askerWindow.isEmpty());

        // More connections than the notice places, from one address, each
        // with a command nobody knows; then chat requests from it, more than
        // its share of questions.
        std::deque<FloodPeer> peers;
        QVERIFY(flood(peers, 24, "WHAT"));
        QVERIFY(flood(peers, 6, "RQST @Name: flood@example.org (Flood)\n@Address: 127.0.6.122:18234\n@Key: NotYet"));
        const auto regrets = [&] {
            return int(std::count_if(peers.begin(), peers.end(), [](const FloodPeer& p) {
                return p.received.contains("REGR target@example.org");
            }));
        };
        // Those past its share are answered at once: the program cannot ask now.
        QTRY_COMPARE_WITH_TIMEOUT(regrets(), 4, 10000);

        // The real program asks.
        QVERIFY(m_session.key(askerWindow, QStringLiteral("F6 ctrl+a ctrl+t")));
        const QString question = m_session.waitForWindow(QStringLiteral("^Parlino$"), 15000);
        QVERIFY2(!question.isEmpty(), "no question before the chat starts");
        QVERIFY(m_session.key(question, QStringLiteral("Return")));

        // The flooded program's user answers what comes, as it comes, until
        // the chat with the asker has begun (Return: OK, or Yes to a request).
        const QString askerLog = asker.logsFolder() + QStringLiteral("/Group Chat Log.txt");
        int answered = 0;
        QElapsedTimer t;
        t.start();
        while (!FileBytes(askerLog).contains("Parlino session initiated with: Target") && answered < 40
               && t.elapsed() < 90000) {
            const QStringList boxes = m_session.waitForWindows(QStringLiteral("^(Chat Error|Chat Request!)$"), 3000);
            if (boxes.isEmpty()) continue;
            if (m_session.key(boxes.last(), QStringLiteral("Return"))) ++answered;
        }
        QVERIFY2(FileBytes(askerLog).contains("Parlino session initiated with: Target"),
                 qPrintable(QStringLiteral("the request never reached the user (%1 boxes answered)").arg(answered)));
        // A few boxes, not a queue's worth: one for the first unknown command,
        // one counting the rest, the flood's two requests, the real one.
        QVERIFY2(answered <= 8, qPrintable(QString::number(answered)));
        qInfo("boxes answered before the chat began: %d, in %lld ms", answered, static_cast<long long>(t.elapsed()));

        // The requests that found no place are told in the group window.
        const QString targetLog = target.logsFolder() + QStringLiteral("/Group Chat Log.txt");
        QTRY_VERIFY_WITH_TIMEOUT(
            FileBytes(targetLog).contains("chat requests from flood@example.org (Flood) at 127.0.6.122 came while "
                                          "too many questions were waiting"),
            15000);
        peers.clear();
        QVERIFY(asker.terminate());
        QVERIFY(target.terminate());
    }
};

QTEST_GUILESS_MAIN(TestPromptFloodE2e)
#include "test_prompt_flood_e2e.moc"
