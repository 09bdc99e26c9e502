// Conversation logs as they land on disk: names, headers, CR LF lines, the
// second conversation, the group log with its members, logging switched off
// at creation, and names from peers that must stay in the Logs folder.
#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"

#include "base/files/Folders.h"
#include "chat/ChatLog.h"
#include "chat/ChatSocket.h"
#include "windows/ChatView.h"
#include "windows/PrivateChatFrame.h"

#include <QDir>
#include <QTest>
#include <QTextBlock>

namespace {

// Bits that would let others read or change a file.
constexpr QFileDevice::Permissions kOthersMayTouch =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;

// The program and each peer listen on loopback addresses of their own, so both sides can use port
// 18234 at the same time.
const QString kAppAddress = QStringLiteral("127.0.0.25");
constexpr quint16 kChatPort = 18234;
// Milliseconds, and an upper bound: the waits below return as soon as their condition holds.
constexpr int kWait = 5000;

// The scripted interface with real chat views, so lines are composed and
// logged as the program does it.
class ViewsUi : public ScriptedUi
{
public:
    bool createMainWindow() override
    {
        groupChatView = std::make_unique<CChatView>(*services);
        engine->registerChatView(groupChatView.get());
        return true;
    }
    ChatViewApi* createPrivateChatWindow(const QString& title, const QRect&) override
    {
        CPrivateChatFrame* frame = OpenPrivateChatFrame(*services, title, QRect());
        frames << frame;
        return frame->GetView();
    }
    std::unique_ptr<CChatView> groupChatView;
    QList<QPointer<CPrivateChatFrame>> frames;
};

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one. Without the Text flag
    // the bytes arrive unchanged, so comparisons see the CR LF pairs as stored.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

class ChatLogsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;
    // One object serves all tests of the class, so cleanup() has to empty it before the next test
    // starts.
    ViewsUi ui;

    // The settings are written before start(), so the program comes up with them in place.
    void startApp(bool logging)
    {
        t = std::make_unique<TestApp>(&ui);
        t->settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
        t->settings().writeText(Keys::NickName, QStringLiteral("Me"));
        t->settings().writeInt(Keys::loggingOn, logging ? 1 : 0);
        CKibbitApp::Options options;
        options.listenAddress = QHostAddress(kAppAddress);
        QVERIFY(t->start(options));
    }
    QString logPath(const QString& name) const { return AppFolders::logsFolder() + QLatin1Char('/') + name; }

    // Asks a contact, which accepts with the INFO given; returns once greeted.
    QPointer<CChatSocket> chatWith(ScriptedPeer& peer, const QString& id, const char* isPrivate)
    {
        // The peer has to be listening first, because the program is the one that connects. Any
        // step that fails or times out gives a null pointer, which the callers check with QVERIFY.
        if (!peer.listen(kChatPort)) return nullptr;
        QPointer<CChatSocket> c =
            t->app.chat().OpenOutgoingChatRequest(id, QStringLiteral("Bobby"), peer.address(), kChatPort);
        // The count must be exactly 1, so the peer has to be a fresh one. The program speaks
        // first, the peer replies with INFO, and a second message from the program shows that the
        // reply was handled.
        if (!QTest::qWaitFor([&] { return peer.received.size() == 1; }, kWait)) return nullptr;
        // INFO says "Bob" while the request said "Bobby". The expected logs show "Bob", so the
        // name in them is the one the peer gave.
        peer.send(InfoText(peer.address(), QStringLiteral("Bob"), peer.address(), isPrivate));
        if (!QTest::qWaitFor([&] { return peer.received.size() == 2; }, kWait)) return nullptr;
        return c;
    }

private Q_SLOTS:
    void cleanup()
    {
        for (auto& f : ui.frames) delete f.data();
        ui.frames.clear();
        // The group chat view goes before the application it was made with.
        if (t) t->app.ExitInstance();
        ui.groupChatView.reset();
        // Tests that only check a function never call startApp(), so t can be null here as well as
        // in the test above.
        t.reset();
    }

    void privateConversationsAppend()
    {
        startApp(true);
        const QString path = logPath(QStringLiteral("bob@example.com.txt"));
        {
            ScriptedPeer peer(QStringLiteral("127.0.0.26"));
            QPointer<CChatSocket> c = chatWith(peer, QStringLiteral("bob@example.com"), "TRUE");
            QVERIFY(c);
            peer.send("CHAT pasted\r\nlines");
            peer.send("CHAT second");
            QTRY_VERIFY_WITH_TIMEOUT(readFile(path).endsWith("second"), kWait);
            QCOMPARE(readFile(path), QByteArray("******Conversation begins on: 12/22/26 at: 14:05:09\r\n"
                                                "\r\n"
                                                "\tParlino session initiated with: Bob at 127.0.0.26!\r\n"
                                                "Bob:\tpasted\r\nlines\r\n"
                                                "Bob:\tsecond"));
            // What was said is for the user alone to read.
            QCOMPARE(QFile::permissions(path) & kOthersMayTouch, QFileDevice::Permissions());
            c->GetView()->CloseFrame();
            QTRY_VERIFY_WITH_TIMEOUT(!c, kWait);
        }
        t->clock.local = QDateTime(QDate(2027, 3, 7), QTime(9, 4, 3));
        ScriptedPeer peer(QStringLiteral("127.0.0.27"));
        QVERIFY(chatWith(peer, QStringLiteral("bob@example.com"), "TRUE"));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(path).endsWith("127.0.0.27!"), kWait);
        QVERIFY(readFile(path).endsWith("Bob:\tsecond\r\n"
                                        "\r\n"
                                        "******Conversation begins on: 03/07/27 at: 09:04:03\r\n"
                                        "\r\n"
                                        "\tParlino session initiated with: Bob at 127.0.0.27!"));
    }

    // The next private window with the person shows the last 20 lines of
    // the conversation before, dimmed and above its own, and logs them no
    // second time.
    void aNewPrivateWindowShowsTheLastConversation()
    {
        startApp(true);
        const QString path = logPath(QStringLiteral("bob@example.com.txt"));
        QStringList said;
        {
            ScriptedPeer peer(QStringLiteral("127.0.0.26"));
            QPointer<CChatSocket> c = chatWith(peer, QStringLiteral("bob@example.com"), "TRUE");
            QVERIFY(c);
            for (int i = 1; i <= 25; ++i) {
                peer.send(QStringLiteral("CHAT line %1").arg(i).toUtf8());
                said << QStringLiteral("Bob:\tline %1").arg(i);
            }
            QTRY_VERIFY_WITH_TIMEOUT(readFile(path).endsWith("line 25"), kWait);
            c->GetView()->CloseFrame();
            QTRY_VERIFY_WITH_TIMEOUT(!c, kWait);
        }
        const QByteArray before = readFile(path);
        ScriptedPeer peer(QStringLiteral("127.0.0.27"));
        QVERIFY(chatWith(peer, QStringLiteral("bob@example.com"), "TRUE"));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(path).endsWith("127.0.0.27!"), kWait);
        QVERIFY(!ui.frames.isEmpty() && ui.frames.last());
        CChatLogView* transcript = ui.frames.last()->GetView()->transcript();
        QTRY_VERIFY_WITH_TIMEOUT(transcript->toPlainText().contains(QStringLiteral("127.0.0.27!")), kWait);
        const QStringList shown = transcript->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(shown.mid(0, 20), said.mid(5));
        QVERIFY(shown.at(20).contains(QStringLiteral("session initiated")));
        const QTextBlock first = transcript->document()->begin();
        QCOMPARE(first.begin().fragment().charFormat().foreground().color(),
                 transcript->palette().color(QPalette::PlaceholderText));
        QVERIFY(readFile(path).sliced(before.size()).count("line") == 0);
    }

    void groupLogTakesEveryMember()
    {
        startApp(true);
        ScriptedPeer a(QStringLiteral("127.0.0.26")), b(QStringLiteral("127.0.0.27"));
        // "FALSE" in the INFO puts the contact into the group chat. Both contacts call themselves
        // Bob, so the addresses are what tells their entries apart.
        QVERIFY(chatWith(a, QStringLiteral("ann@example.com"), "FALSE"));
        QVERIFY(chatWith(b, QStringLiteral("ben@example.com"), "FALSE"));
        a.send("CHAT from ann");
        QTRY_VERIFY_WITH_TIMEOUT(readFile(logPath(QStringLiteral("Group Chat Log.txt"))).endsWith("from ann"), kWait);
        // "Log begins" appears once for the file, and each member then adds a "Conversation
        // begins" header. Between two members there is no empty line, unlike between two
        // conversations in a private log.
        QCOMPARE(readFile(logPath(QStringLiteral("Group Chat Log.txt"))),
                 QByteArray("******Log begins on: 12/22/26 at: 14:05:09\r\n"
                            "\r\n"
                            "******Conversation begins on: 12/22/26 at: 14:05:09\r\n"
                            "\r\n"
                            "\tParlino session initiated with: Bob at 127.0.0.26!\r\n"
                            "******Conversation begins on: 12/22/26 at: 14:05:09\r\n"
                            "\r\n"
                            "\tParlino session initiated with: Bob at 127.0.0.27!\r\n"
                            "Bob:\tfrom ann"));
        // Each member's own file is there, untouched.
        QCOMPARE(readFile(logPath(QStringLiteral("ann@example.com.txt"))), QByteArray());
        // An empty result means that the file exists with no bytes in it, since a missing one
        // would read as "<missing>".
        QCOMPARE(readFile(logPath(QStringLiteral("ben@example.com.txt"))), QByteArray());
    }

    void loggingOffWhenTheConnectionWasMade()
    {
        startApp(false);
        ScriptedPeer peer(QStringLiteral("127.0.0.26"));
        QVERIFY(peer.listen(kChatPort));
        QPointer<CChatSocket> c = t->app.chat().OpenOutgoingChatRequest(
            QStringLiteral("bob@example.com"), QStringLiteral("Bob"), peer.address(), kChatPort);
        t->app.flags().loggingOn.store(1);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, kWait);
        peer.send(InfoText(peer.address(), QStringLiteral("Bob"), peer.address(), "TRUE"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 2, kWait);
        QVERIFY(!c->GetLogFile());
        QVERIFY(!QFileInfo::exists(logPath(QStringLiteral("bob@example.com.txt"))));
        QVERIFY(!QFileInfo::exists(logPath(QStringLiteral("Group Chat Log.txt"))));

        // A member made with logging on keeps its file to itself: the group
        // view, without a log of its own, never holds a member's file.
        ScriptedPeer member(QStringLiteral("127.0.0.27"));
        QPointer<CChatSocket> m = chatWith(member, QStringLiteral("ann@example.com"), "FALSE");
        QVERIFY(m);
        QVERIFY(!t->app.chat().logs().logOf(ui.groupChatView.get()));
        member.close();
        QTRY_VERIFY_WITH_TIMEOUT(!m, kWait);
        t->app.chat().AddLine(ui.groupChatView.get(), QString(), QStringLiteral("still fine"), 0);
    }

    void safeLogNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("mail address") << "bob@example.com"
                                      << "bob@example.com";
        QTest::newRow("group") << "Group Chat Log"
                               << "Group Chat Log";
        QTest::newRow("address and port") << "10.0.0.7:18234"
                                          << "10.0.0.7_18234";
        QTest::newRow("separators") << "a/b\\c"
                                    << "a_b_c";
        // Each slash and the first dot of each pair turn into an underscore while the second dot
        // stays: "../" becomes "_._", twice, and then the rest follows.
        QTest::newRow("climbing out") << "../../etc/passwd"
                                      << "_.__._etc_passwd";
        QTest::newRow("dot dot") << ".."
                                 << "_.";
        QTest::newRow("hidden") << ".profile"
                                << "_profile";
        QTest::newRow("forbidden elsewhere") << "a*b?c\"d<e>f|g"
                                             << "a_b_c_d_e_f_g";
        // The literals are split because a hex escape takes in every hex digit after it, and "b"
        // and "c" are hex digits.
        QTest::newRow("control") << QStringLiteral("a\x01"
                                                   "b\x7f"
                                                   "c")
                                 << "a_b_c";
        // An underscore stands in for nothing, so the file name is never just the extension.
        QTest::newRow("empty") << ""
                               << "_";
        QTest::newRow("letters kept") << QString::fromUtf8("J\xc3\xa9r\xc3\xb4me")
                                      << QString::fromUtf8("J\xc3\xa9r\xc3\xb4me");
        // With ".txt" added, 250 characters make 254 bytes here, which fits the 255 that common
        // Linux file systems allow for a name.
        QTest::newRow("too long") << QString(300, 'x') << QString(250, 'x');
    }
    void safeLogNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(SafeLogName(name), safe);
    }

    void lineBreaks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("converted");
        QTest::newRow("LF") << "a\nb"
                            << "a\r\nb";
        QTest::newRow("CR") << "a\rb"
                            << "a\r\nb";
        // A pair that is already right must pass unchanged; replacing CR and LF separately would
        // double it.
        QTest::newRow("CR LF") << "a\r\nb"
                               << "a\r\nb";
        // In this order the two characters are two breaks, an LF and then a lone CR, and each
        // becomes its own CR LF.
        QTest::newRow("LF CR") << "a\n\rb"
                               << "a\r\n\r\nb";
        QTest::newRow("none") << "ab"
                              << "ab";
    }
    void lineBreaks()
    {
        QFETCH(QString, text);
        QFETCH(QString, converted);
        QCOMPARE(ToCrLf(text), converted);
    }

    void headerLines_data()
    {
        // The flag picks the wording, "Log" for the group and "Conversation" otherwise. The
        // expected lines carry no break, as the function returns the bare text.
        QTest::addColumn<bool>("group");
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("line");
        QTest::newRow("private, afternoon") << false << QDateTime(QDate(2026, 12, 22), QTime(14, 5, 9))
                                            << "******Conversation begins on: 12/22/26 at: 14:05:09";
        QTest::newRow("group, morning") << true << QDateTime(QDate(2005, 3, 7), QTime(9, 4, 3))
                                        << "******Log begins on: 03/07/05 at: 09:04:03";
        // 23:59:59 pins the 24-hour clock, and 1999 the two-digit year taken from the end of the
        // number.
        QTest::newRow("last second") << false << QDateTime(QDate(1999, 1, 1), QTime(23, 59, 59))
                                     << "******Conversation begins on: 01/01/99 at: 23:59:59";
    }
    void headerLines()
    {
        QFETCH(bool, group);
        QFETCH(QDateTime, when);
        QFETCH(QString, line);
        QCOMPARE(LogHeaderLine(group, when), line);
    }

    void peerIdsStayInTheLogsFolder()
    {
        startApp(true);
        // The answer is queued before the peer connects, so it is ready when the request comes up.
        ui.requestAnswers.push_back({ChatRequestAnswer::Yes, false});
        ScriptedPeer peer(QStringLiteral("127.0.0.26"));
        peer.connectTo(kAppAddress, kChatPort);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 1, kWait);
        peer.send("RQST @Name: ../../escaped (Eve)\n@Address: 127.0.0.26:18234\n@Key: NotYet");
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), 2, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(logPath(QStringLiteral("_.__._escaped.txt"))), kWait);
        // This is the path the raw name would lead to if it were joined to the folder unchanged,
        // two levels up.
        QVERIFY(!QFileInfo::exists(QDir(AppFolders::logsFolder()).filePath(QStringLiteral("../../escaped.txt"))));
        QCOMPARE(ui.frames.size(), 1);
        // The window title keeps the name as the peer sent it; the replacement applies to the file
        // name.
        QCOMPARE(ui.frames[0]->windowTitle(), QStringLiteral("Parlino - ../../escaped"));
    }

    void noWritingThroughALink()
    {
        startApp(true);
        const QString target = t->dir.filePath(QStringLiteral("elsewhere.txt"));
        // The link stands where the log would go and points to a file that does not exist yet, so
        // opening it for writing would create that file.
        QVERIFY(QFile::link(target, logPath(QStringLiteral("bob@example.com.txt"))));
        ScriptedPeer peer(QStringLiteral("127.0.0.26"));
        QPointer<CChatSocket> c = chatWith(peer, QStringLiteral("bob@example.com"), "TRUE");
        QVERIFY(c);
        // The conversation itself goes on, as the check before this one shows; it merely has no
        // log.
        QVERIFY(!c->GetLogFile());
        QVERIFY(!QFileInfo::exists(target));
    }
};

QTEST_MAIN(ChatLogsTest)
#include "test_chat_logs.moc"
