// The chat port against strangers: the questions they cause wait in one
// queue and open one at a time, never one inside another; one address gets
// only its share of it, its notices folded into one that counts them; full
// notice places turn the next notice away but never a chat request, and a
// request past the places is answered REGR and told afterwards; a stranger
// whose question waits is let go as soon as it closes or floods, and its
// notices with it; unfinished messages of all connections together stay
// within one budget; a connection that does not open in time is closed; and
// accepting pauses rather than dies when descriptors run out. 127.0.0.140-149,
// and 127.0.10.1-254 for floods from many addresses.
#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"

#include "base/net/ServiceListener.h"
#include "base/ui/PromptQueue.h"
#include "base/wire/ByteBudget.h"
#include "chat/ChatListenSocket.h"
#include "chat/ChatTexts.h"

#include <QDir>
#include <QEventLoop>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

const QString kAppAddress = QStringLiteral("127.0.0.140");
constexpr quint16 kChatPort = 18234;
constexpr int kWait = 10000;

// A script that counts how many boxes are open at once, and runs a test's
// checks inside the first box, while it is open (its modal loop is what runs
// them).
class HoldingUi : public ScriptedUi
{
public:
    int messageBox(QObject* owner, const QString& text, const QString& caption, unsigned type) override
    {
        ++open;
        deepest = std::max(deepest, open);
        const int answer = ScriptedUi::messageBox(owner, text, caption, type);
        if (whileFirstOpen && !std::exchange(ran, true)) whileFirstOpen();
        --open;
        return answer;
    }
    int open = 0;
    int deepest = 0;
    bool ran = false;
    std::function<void()> whileFirstOpen;
};

}  // namespace

class ChatPortBoundsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<HoldingUi> holding;
    std::unique_ptr<TestApp> t;

    static int openDescriptors()
    {
        return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    }

    // Connections whose prompt waits or is shown.
    int waitingConnections() const
    {
        LockedObjectList<CChatSocket>& pending = t->app.connections().PendingList();
        const ListLock held(pending);
        int n = 0;
        for (CChatSocket* c : pending.items()) n += c->IsWaitingForPrompt() ? 1 : 0;
        return n;
    }

    std::unique_ptr<ScriptedPeer> greetedPeer(const QString& address)
    {
        auto peer = std::make_unique<ScriptedPeer>(address);
        peer->connectTo(kAppAddress, kChatPort);
        if (!QTest::qWaitFor([&] { return peer->received.value(0) == "INIT"; }, kWait)) return nullptr;
        return peer;
    }

private Q_SLOTS:
    void init()
    {
        holding = std::make_unique<HoldingUi>();
        // The group chat window, where requests the user was not asked about are told.
        holding->withGroupChatView = true;
        t = std::make_unique<TestApp>(holding.get());
        t->settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
        t->settings().writeInt(Keys::loggingOn, 0);
        CKibbitApp::Options options;
        options.listenAddress = QHostAddress(kAppAddress);
        QVERIFY(t->start(options));
    }
    void cleanup()
    {
        t.reset();
        holding.reset();
    }

    void strangersQuestionsOpenOneAtATime()
    {
        HoldingUi& ui = *holding;
        // Far more peers than the notice places hold, each from an address of
        // its own, send a command nobody knows.
        const int places = t->app.prompts().limits().noticePlaces;
        const int peers = places + 6;
        std::vector<std::unique_ptr<ScriptedPeer>> flood;
        std::unique_ptr<ScriptedPeer> asker;
        bool checked = false;
        ui.whileFirstOpen = [&] {
            // While the first box is up: the notice places are full (the one
            // shown came out of them), those past them are turned away, a
            // newcomer is still greeted at once, and a chat request still
            // finds a place.
            QTRY_COMPARE_WITH_TIMEOUT(t->app.prompts().waiting(), places - 1, kWait);
            QTRY_COMPARE_WITH_TIMEOUT(
                int(std::count_if(flood.begin(), flood.end(), [](const auto& p) { return p->closed(); })),
                peers - places, kWait);
            asker = greetedPeer(QStringLiteral("127.0.0.142"));
            QVERIFY(asker);
            asker->send(QByteArray("RQST @Name: ann@example.org (Ann)\n@Address: 127.0.0.142:18234\n@Key: NotYet"));
            QTRY_COMPARE_WITH_TIMEOUT(t->app.prompts().waiting(), places, kWait);
            QCOMPARE(ui.boxes.size(), qsizetype(1));
            checked = true;
        };
        for (int i = 0; i < peers; ++i) {
            auto peer = greetedPeer(QStringLiteral("127.0.10.%1").arg(i + 1));
            QVERIFY(peer);
            flood.push_back(std::move(peer));
        }
        // All at once, before the first box can open.
        for (auto& peer : flood) peer->send("WHAT");
        // Each box that closes is answered with ERR, one after the other; the
        // request comes in its turn.
        QTRY_COMPARE_WITH_TIMEOUT(int(std::count_if(flood.begin(), flood.end(),
                                                    [](const auto& p) { return p->received.contains("ERR WHAT"); })),
                                  places, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(ui.chatRequests.size(), qsizetype(1), kWait);
        QVERIFY(checked);
        QCOMPARE(ui.chatRequests[0].id, QStringLiteral("ann@example.org"));
        QCOMPARE(ui.boxes.size(), qsizetype(places));
        QCOMPARE(ui.deepest, 1);
        QCOMPARE(ui.boxes.first().text, QStringLiteral("Unrecognized command: WHAT"));
    }

    void oneAddressGetsOneNoticeAndOneThatCountsTheRest()
    {
        HoldingUi& ui = *holding;
        auto first = greetedPeer(QStringLiteral("127.0.0.147"));
        QVERIFY(first);
        std::vector<std::unique_ptr<ScriptedPeer>> flood;
        std::unique_ptr<ScriptedPeer> asker;
        bool checked = false;
        ui.whileFirstOpen = [&] {
            // More connections than the queue has places, all from one address.
            for (int i = 0; i < 24; ++i) {
                flood.push_back(greetedPeer(QStringLiteral("127.0.0.141")));
                QVERIFY(flood.back());
                flood.back()->send(QByteArray("HUH") + QByteArray::number(i));
            }
            // Its first notice waits as it is, the other 23 in one.
            QTRY_COMPARE_WITH_TIMEOUT(t->app.prompts().waiting(), 2, kWait);
            QCOMPARE(t->app.prompts().waitingFrom(QStringLiteral("127.0.0.141"), PromptQueue::Kind::Notice), 2);
            // A real program's request from elsewhere waits behind them.
            asker = greetedPeer(QStringLiteral("127.0.0.142"));
            QVERIFY(asker);
            asker->send(QByteArray("RQST @Name: ann@example.org (Ann)\n@Address: 127.0.0.142:18234\n@Key: NotYet"));
            QTRY_COMPARE_WITH_TIMEOUT(t->app.prompts().waiting(), 3, kWait);
            QVERIFY(std::none_of(flood.begin(), flood.end(), [](const auto& p) { return p->closed(); }));
            checked = true;
        };
        first->send("FIRST");
        QTRY_COMPARE_WITH_TIMEOUT(ui.chatRequests.size(), qsizetype(1), kWait);
        QVERIFY(checked);
        QStringList texts;
        for (const auto& box : ui.boxes) texts << box.text;
        QCOMPARE(texts, (QStringList{"Unrecognized command: FIRST", "Unrecognized command: HUH0",
                                     "23 more unrecognised messages from 127.0.0.141"}));
        // Every one of them is still answered, after the box that counts it.
        for (int i = 0; i < 24; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(flood[size_t(i)]->received.contains(QByteArray("ERR HUH") + QByteArray::number(i)),
                                     kWait);
        }
        QCOMPARE(ui.deepest, 1);
    }

    void requestsPastTheirPlacesAreAnsweredAndToldAfterwards_data()
    {
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("line");
        QTest::newRow("one too many")
            << 3
            << "A chat request from flood@example.org (Flood) at 127.0.0.143 came while too many questions were "
               "waiting, so you were not asked. Parlino answered that you can't talk right now.";
        QTest::newRow("many") << 7
                              << "5 chat requests from flood@example.org (Flood) at 127.0.0.143 came while too many "
                                 "questions were waiting, so you were not asked. Parlino answered that you can't talk "
                                 "right now.";
    }
    void requestsPastTheirPlacesAreAnsweredAndToldAfterwards()
    {
        QFETCH(int, requests);
        QFETCH(QString, line);
        HoldingUi& ui = *holding;
        auto first = greetedPeer(QStringLiteral("127.0.0.148"));
        QVERIFY(first);
        std::vector<std::unique_ptr<ScriptedPeer>> askers;
        const int share = t->app.prompts().limits().sourceQuestions;
        bool checked = false;
        ui.whileFirstOpen = [&] {
            for (int i = 0; i < requests; ++i) {
                askers.push_back(greetedPeer(QStringLiteral("127.0.0.143")));
                QVERIFY(askers.back());
                askers.back()->send(
                    QByteArray("RQST @Name: flood@example.org (Flood)\n@Address: 127.0.0.143:18234\n@Key: NotYet"));
            }
            // Those past the address's share are told at once, and closed.
            QTRY_COMPARE_WITH_TIMEOUT(int(std::count_if(askers.begin(), askers.end(),
                                                        [](const auto& p) {
                                                            return p->closed()
                                                                   && p->received.contains("REGR me@example.com");
                                                        })),
                                      requests - share, kWait);
            QCOMPARE(t->app.prompts().waitingFrom(QStringLiteral("127.0.0.143"), PromptQueue::Kind::Question), share);
            checked = true;
        };
        first->send("FIRST");
        QTRY_VERIFY_WITH_TIMEOUT(checked, kWait);
        // The user is told in the group window, once the requests have stopped.
        const auto told = [&] {
            int n = 0;
            for (const auto& l : holding->groupView.lines()) n += l.text == line ? 1 : 0;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(told(), 1, kWait);
        // Those within the share are asked in their turn.
        QTRY_COMPARE_WITH_TIMEOUT(ui.chatRequests.size(), qsizetype(share), kWait);
    }

    void aPeersNextMessagesWaitForItsBox()
    {
        HoldingUi& ui = *holding;
        auto peer = greetedPeer(QStringLiteral("127.0.0.141"));
        QVERIFY(peer);
        bool checked = false;
        ui.whileFirstOpen = [&] {
            QTest::qWait(100);
            // The second word waits until the first box is done.
            QCOMPARE(ui.boxes.size(), qsizetype(1));
            QVERIFY(!peer->received.contains("ERR WHAT"));
            checked = true;
        };
        peer->send("WHAT");
        peer->send("HUH");
        QTRY_COMPARE_WITH_TIMEOUT(peer->received.size(), qsizetype(3), kWait);
        QVERIFY(checked);
        QCOMPARE(peer->received.value(1), QByteArray("ERR WHAT"));
        QCOMPARE(peer->received.value(2), QByteArray("ERR HUH"));
        QCOMPARE(ui.deepest, 1);
    }

    void aWaitingStrangerThatClosesOrFloodsLeavesNothingBehind()
    {
        HoldingUi& ui = *holding;
        auto first = greetedPeer(QStringLiteral("127.0.0.146"));
        QVERIFY(first);
        std::vector<std::unique_ptr<ScriptedPeer>> closing, flooding;
        std::unique_ptr<ScriptedPeer> staying;
        bool checked = false;
        ui.whileFirstOpen = [&] {
            for (int i = 0; i < 3; ++i) {
                closing.push_back(greetedPeer(QStringLiteral("127.0.0.146")));
                flooding.push_back(greetedPeer(QStringLiteral("127.0.0.146")));
                QVERIFY(closing.back() && flooding.back());
                closing.back()->send("GONE");
                flooding.back()->send("FLOOD");
            }
            staying = greetedPeer(QStringLiteral("127.0.0.146"));
            QVERIFY(staying);
            staying->send("STAY");
            // Every one of them has asked: the first closing peer's notice
            // waits, and one that counts the other six.
            QTRY_COMPARE_WITH_TIMEOUT(waitingConnections(), 8, kWait);
            QCOMPARE(t->app.prompts().waiting(), 2);
            const int descriptors = openDescriptors();
            // While their notices wait, some peers go and some send far more
            // than a socket buffers: the program lets go of each of them at
            // once, not when the user has read its notice.
            for (auto& peer : closing) peer->close();
            for (auto& peer : flooding) peer->sendRaw(QByteArray(1024 * 1024, 'x'));
            QTRY_COMPARE_WITH_TIMEOUT(t->app.chatListener()->liveConnections(), 2, kWait);
            QTRY_COMPARE_WITH_TIMEOUT(t->app.connections().PendingList().count(), 2, kWait);
            for (auto& peer : flooding) QTRY_VERIFY_WITH_TIMEOUT(peer->closed(), kWait);
            // The program's ends of the six are gone (and the closing peers' own).
            QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= descriptors - 9, kWait);
            // Their notices went with them: only the stayer's is counted still.
            QCOMPARE(t->app.prompts().waiting(), 1);
            checked = true;
        };
        first->send("FIRST");
        QTRY_COMPARE_WITH_TIMEOUT(ui.boxes.size(), qsizetype(2), kWait);
        QVERIFY(checked);
        QStringList texts;
        for (const auto& box : ui.boxes) texts << box.text;
        QCOMPARE(texts, (QStringList{"Unrecognized command: FIRST", "1 more unrecognised message from 127.0.0.146"}));
        // Those still there are answered as ever.
        QTRY_VERIFY_WITH_TIMEOUT(first->received.contains("ERR FIRST"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(staying->received.contains("ERR STAY"), kWait);
        QCOMPARE(ui.deepest, 1);
    }

    void unfinishedMessagesOfAllConnectionsShareOneBudget()
    {
        // Each sends most of a message's cap and never its end: together they
        // pass what the program holds for strangers.
        const QByteArray almost(900 * 1024, 'x');
        std::vector<std::unique_ptr<ScriptedPeer>> peers;
        for (int i = 0; i < 24; ++i) {
            auto peer = greetedPeer(QStringLiteral("127.0.0.143"));
            QVERIFY(peer);
            peer->sendRaw(almost);
            peers.push_back(std::move(peer));
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(peers.begin(), peers.end(), [](const auto& p) { return p->closed(); }),
                                 kWait);
        const ByteBudget& budget = t->app.chat().context().pendingBytes;
        QVERIFY(budget.used() <= budget.limit());
        // Those that are gone gave their share back; a newcomer is greeted.
        peers.clear();
        QTRY_VERIFY_WITH_TIMEOUT(budget.used() < budget.limit() / 2, kWait);
        QVERIFY(greetedPeer(QStringLiteral("127.0.0.144")));
    }

    void aConnectionThatDoesNotOpenInTimeIsClosed()
    {
        t->app.chat().setOpeningTimeoutMs(300);
        auto silent = greetedPeer(QStringLiteral("127.0.0.145"));
        auto asking = greetedPeer(QStringLiteral("127.0.0.145"));
        QVERIFY(silent && asking);
        bool checked = false;
        holding->onChatRequest = [&](CChatRequest&) {
            // The one that asked waits for the user, however long that takes;
            // the silent one is gone meanwhile.
            QTRY_VERIFY_WITH_TIMEOUT(silent->closed(), kWait);
            QTest::qWait(500);
            QVERIFY(!asking->closed());
            checked = true;
        };
        asking->send(QByteArray("RQST @Name: bob (Bob)\n@Address: 127.0.0.145:18234\n@Key: NotYet"));
        QTRY_VERIFY_WITH_TIMEOUT(checked, kWait);
    }

    void acceptingPausesWhenDescriptorsRunOut()
    {
        constexpr int kClients = 6;
        std::vector<int> clients;
        for (int i = 0; i < kClients; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int highest = 0;
        for (int fd : clients) highest = std::max(highest, fd);
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
        rlimit tight = before;
        tight.rlim_cur = static_cast<rlim_t>(highest + 2);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kChatPort);
        to.sin_addr.s_addr = htonl(QHostAddress(kAppAddress).toIPv4Address());
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        for (int fd : clients) QCOMPARE(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        QTRY_VERIFY_WITH_TIMEOUT(t->app.chatListener()->acceptPaused(), kWait);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &before), 0);
        // Everybody who waited is taken and greeted once descriptors are back.
        for (int fd : clients) {
            char init[5] = {};
            timeval limit{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            QTRY_VERIFY_WITH_TIMEOUT(::recv(fd, init, sizeof init, MSG_DONTWAIT | MSG_PEEK) == 5, kWait);
            // The greeting's command word, alone or with the offer of sealing behind it.
            QCOMPARE(QByteArray(init, 4), QByteArray("INIT"));
            QVERIFY(init[4] == '\0' || init[4] == ' ');
            ::close(fd);
        }
        QVERIFY(!t->app.chatListener()->acceptPaused());
    }
};

QTEST_MAIN(ChatPortBoundsTest)
#include "test_chat_port_bounds.moc"
