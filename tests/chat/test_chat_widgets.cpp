// The chat request dialog and the stand-in chat view as widgets: answers and
// their flags, the check box, Escape and the close box, a request that dies
// while the dialog runs, plain-text peer data, line composition and colours,
// lines from another thread, and typed lines.
#include "TestSupport.h"

#include "app/SettingsKeys.h"
#include "chat/ChatSocket.h"
#include "chat/widgets/ChatRequestDlg.h"
#include "contacts/Chatter.h"
#include "contacts/KibbitDoc.h"
#include "windows/StandInChatView.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QLineEdit>
#include <QTimer>

#include <thread>

Q_DECLARE_METATYPE(ChatRequestAnswer)

namespace {

// A connection that only records what its view sends.
class RecordingConnection : public CChatSocket
{
public:
    void SendChat(const QString& text) override { sent << text; }
    QStringList sent;
};

} // namespace

class ChatWidgetsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;

private Q_SLOTS:
    void init()
    {
        t = std::make_unique<TestApp>();
        CKibbitApp::Options options;
        options.listenAddress = QHostAddress(QStringLiteral("127.0.0.20"));
        QVERIFY(t->start(options));
    }
    void cleanup() { t.reset(); }

    void answers_data()
    {
        QTest::addColumn<ChatRequestAnswer>("answer");
        QTest::addColumn<bool>("tick");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("isPrivate");
        QTest::addColumn<bool>("regrets");
        QTest::newRow("yes") << ChatRequestAnswer::Yes << false << 1 << false << false;
        QTest::newRow("yes, privately") << ChatRequestAnswer::YesPrivately << false << 1 << true << false;
        QTest::newRow("no") << ChatRequestAnswer::No << false << 2 << false << false;
        QTest::newRow("no, send regrets") << ChatRequestAnswer::NoSendRegrets << false << 2 << false << true;
        QTest::newRow("no, and add") << ChatRequestAnswer::No << true << 2 << false << false;
        QTest::newRow("yes, and add") << ChatRequestAnswer::Yes << true << 1 << false << false;
    }
    void answers()
    {
        QFETCH(ChatRequestAnswer, answer);
        QFETCH(bool, tick);
        QFETCH(int, result);
        QFETCH(bool, isPrivate);
        QFETCH(bool, regrets);
        CChatRequest request(QStringLiteral("bob@example.com"), QStringLiteral("Bob"), QStringLiteral("10.0.0.9"),
                             QStringLiteral("18234"), 0);
        // Left over from an earlier answer: the dialog starts afresh.
        request.SetPrivate(true);
        request.SetSendRegrets(true);
        CChatRequestDlg dialog(&request);
        QCOMPARE(request.GetDialog(), &dialog);
        QVERIFY(!request.GetPrivate() && !request.GetSendRegrets());
        QVERIFY(dialog.addToListBox()->isEnabled());
        dialog.addToListBox()->setChecked(tick);
        QTimer::singleShot(0, &dialog, [&] { dialog.answerButton(answer)->click(); });
        QCOMPARE(dialog.exec(), result);
        QCOMPARE(request.GetPrivate(), isPrivate);
        QCOMPARE(request.GetSendRegrets(), regrets);
        QCOMPARE(request.GetAddToList(), tick);
        CChatter* added = t->app.document()->FindById(QStringLiteral("bob@example.com"));
        QCOMPARE(bool(added), tick);
        if (added) {
            QCOMPARE(added->GetName(), QStringLiteral("Bob"));
            QCOMPARE(added->GetColor(), 0u);
        }
    }

    void knownPersonCannotBeAddedAgain()
    {
        t->app.document()->AddContact(QStringLiteral("BOB@example.com"), QStringLiteral("Bob"), 5);
        CChatRequest request(QStringLiteral("bob@example.com"), QStringLiteral("Bob"), QStringLiteral("10.0.0.9"),
                             QStringLiteral("18234"), 0);
        CChatRequestDlg dialog(&request);
        QVERIFY(!dialog.addToListBox()->isEnabled());
        QVERIFY(!dialog.addToListBox()->isChecked());
    }

    void escapeAndCloseBoxAnswerNo_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("escape") << true;
        QTest::newRow("close box") << false;
    }
    void escapeAndCloseBoxAnswerNo()
    {
        QFETCH(bool, escape);
        CChatRequest request(QStringLiteral("bob@example.com"), QStringLiteral("Bob"), QStringLiteral("10.0.0.9"),
                             QStringLiteral("18234"), 0);
        CChatRequestDlg dialog(&request);
        dialog.addToListBox()->setChecked(true);
        QTimer::singleShot(0, &dialog, [&] {
            if (escape) {
                QTest::keyClick(&dialog, Qt::Key_Escape);
            } else {
                dialog.close();
            }
        });
        QCOMPARE(dialog.exec(), 2);
        QVERIFY(!request.GetSendRegrets());
        // The box counts with every answer.
        QVERIFY(t->app.document()->FindById(QStringLiteral("bob@example.com")));
    }

    void dyingRequestEndsTheDialogWith3()
    {
        auto* request = new CChatRequest(QStringLiteral("bob@example.com"), QStringLiteral("Bob"),
                                         QStringLiteral("10.0.0.9"), QStringLiteral("18234"), 0);
        CChatRequestDlg dialog(request);
        QTimer::singleShot(0, &dialog, [&] { delete request; });
        QCOMPARE(dialog.exec(), 3);
        QVERIFY(!dialog.request());
    }

    void dialogShowsPeerDataAsPlainTextAndComesForward()
    {
        CChatRequest request(QStringLiteral("<b>bob</b>"), QStringLiteral("<i>Bob</i>"), QStringLiteral("10.0.0.9"),
                             QStringLiteral("18234"), 0);
        CChatRequestDlg dialog(&request);
        dialog.show();
        for (const char* name : {"id", "nickName", "address"}) {
            auto* label = dialog.findChild<QLabel*>(QLatin1String(name));
            QVERIFY(label);
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("id"))->text(), QStringLiteral("<b>bob</b>"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Chat Request!"));
        QVERIFY(dialog.answerButton(ChatRequestAnswer::Yes)->isDefault());
        QTRY_VERIFY(dialog.isActiveWindow());
    }

    void viewComposesLines()
    {
        StandInChatView view;
        view.AddLine(QString(), QStringLiteral("first"), 0);
        view.AddLine(QStringLiteral("Bob"), QStringLiteral("<b>not bold</b>"), 255);
        view.AddLine(QStringLiteral("Me"), QStringLiteral("blue"), 0xFF0000);
        QCOMPARE(view.transcript()->toPlainText(), QStringLiteral("\tfirst\nBob:\t<b>not bold</b>\nMe:\tblue"));
        QTextDocument* doc = view.transcript()->document();
        auto colourOf = [&](int block) {
            return doc->findBlockByNumber(block).begin().fragment().charFormat().foreground().color();
        };
        QCOMPARE(colourOf(0), QColor(0, 0, 0));
        QCOMPARE(colourOf(1), QColor(255, 0, 0));
        QCOMPARE(colourOf(2), QColor(0, 0, 255));
        QVERIFY(!view.transcript()->toHtml().contains(QStringLiteral("<b>not")));
        QVERIFY(!view.CloseFrame());
    }

    void linesFromAnotherThreadKeepTheirOrder()
    {
        StandInChatView view;
        std::thread worker([&] {
            for (int i = 0; i < 200; ++i) view.AddLine(QStringLiteral("Alert:"), QString::number(i), 255);
        });
        for (int i = 0; i < 200; ++i) view.AddLine(QStringLiteral("ui"), QString::number(i), 0);
        worker.join();
        QTRY_COMPARE(view.transcript()->document()->blockCount(), 400);
        int nextWorker = 0, nextUi = 0;
        const QStringList lines = view.transcript()->toPlainText().split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            int& next = parts[0] == QLatin1String("ui:") ? nextUi : nextWorker;
            QCOMPARE(parts[1].toInt(), next);
            ++next;
        }
        QCOMPARE(nextWorker, 200);
        QCOMPARE(nextUi, 200);
    }

    void typedLineIsShownAndSent()
    {
        t->settings().writeText(Keys::NickName, QStringLiteral("Me"));
        t->app.SetChatColor(0x00FF00);
        StandInChatView view;
        auto* connection = new RecordingConnection;
        view.SetConnection(connection);
        view.entry()->setText(QStringLiteral("hello"));
        QTest::keyClick(view.entry(), Qt::Key_Return);
        view.entry()->setText(QString());
        QTest::keyClick(view.entry(), Qt::Key_Return);
        QCOMPARE(connection->sent, QStringList{QStringLiteral("hello")});
        QCOMPARE(view.transcript()->toPlainText(), QStringLiteral("Me:\thello"));
        QVERIFY(view.entry()->text().isEmpty());
    }

    void privateWindowClosesWithItsConnection()
    {
        auto* frame = new StandInPrivateChatFrame(QStringLiteral("Parlino - bob@example.com"));
        QPointer<StandInPrivateChatFrame> guard(frame);
        QCOMPARE(frame->windowTitle(), QStringLiteral("Parlino - bob@example.com"));
        QPointer<CChatSocket> connection = new CChatSocket;
        t->app.PrivateList().append(connection);
        frame->view()->SetConnection(connection);
        connection->SetView(frame->view());
        QVERIFY(frame->view()->CloseFrame());
        QVERIFY(connection->IsDestroyed());
        QCOMPARE(t->app.PrivateList().count(), 0);
        QTRY_VERIFY(!guard);
        QTRY_VERIFY(!connection);
    }
};

QTEST_MAIN(ChatWidgetsTest)
#include "test_chat_widgets.moc"
