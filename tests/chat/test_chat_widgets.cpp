// The chat request dialog as a widget: answers and their flags, the check
// box, Escape and the close box, a request that dies while the dialog runs,
// plain-text peer data, and names of any length on a dialog that stays on
// its screen.
#include "DialogFit.h"
#include "TestSupport.h"

#include "chat/widgets/ChatRequestDlg.h"
#include "contacts/Chatter.h"
#include "contacts/KibbitDoc.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// Lets the answer travel as a column of answers_data and be fetched again by its type.
Q_DECLARE_METATYPE(ChatRequestAnswer)

class ChatWidgetsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so every row gets
    // a new application. A contact added by one row would otherwise disable the check box in the
    // next. If start fails here, the test itself isn't run.
    void init()
    {
        t = std::make_unique<TestApp>();
        CKibbitApp::Options options;
        // A loopback address keeps the listener on this machine.
        options.listenAddress = QHostAddress(QStringLiteral("127.0.0.20"));
        QVERIFY(t->start(options));
    }
    // Runs after each row, when the test's own dialog and request have already left scope, so they
    // never outlive the application they use.
    void cleanup() { t.reset(); }

    void answers_data()
    {
        QTest::addColumn<ChatRequestAnswer>("answer");
        QTest::addColumn<bool>("tick");
        // The result is what exec() returns: 1 for both kinds of yes, 2 for both kinds of no. The
        // finer choice is told only by the two flags.
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("isPrivate");
        QTest::addColumn<bool>("regrets");
        QTest::newRow("yes") << ChatRequestAnswer::Yes << false << 1 << false << false;
        QTest::newRow("yes, privately") << ChatRequestAnswer::YesPrivately << false << 1 << true << false;
        QTest::newRow("no") << ChatRequestAnswer::No << false << 2 << false << false;
        QTest::newRow("no, send regrets") << ChatRequestAnswer::NoSendRegrets << false << 2 << false << true;
        // Adding the person doesn't depend on accepting the chat: a ticked box counts with a No as
        // well.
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
        // The constructor clears both flags and enters the dialog in the request, which is why
        // they are checked before an answer is given.
        CChatRequestDlg dialog(&request, t->app.chat().contacts());
        QCOMPARE(request.GetDialog(), &dialog);
        QVERIFY(!request.GetPrivate() && !request.GetSendRegrets());
        QVERIFY(dialog.addToListBox()->isEnabled());
        dialog.addToListBox()->setChecked(tick);
        // exec() blocks, so the click has to be queued first. The zero timer fires once the
        // dialog's own event loop is running.
        QTimer::singleShot(0, &dialog, [&] { dialog.answerButton(answer)->click(); });
        QCOMPARE(dialog.exec(), result);
        QCOMPARE(request.GetPrivate(), isPrivate);
        QCOMPARE(request.GetSendRegrets(), regrets);
        QCOMPARE(request.GetAddToList(), tick);
        // The contact is looked up in the document, although the dialog was handed only the chat's
        // contacts, so this covers the whole way from check box to list.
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
        CChatRequestDlg dialog(&request, t->app.chat().contacts());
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
        CChatRequestDlg dialog(&request, t->app.chat().contacts());
        dialog.addToListBox()->setChecked(true);
        // Both ways of leaving have to happen inside exec(), which then returns the same 2 as the
        // No button.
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
        // The request lives on the heap because it is deleted while the dialog still runs.
        auto* request = new CChatRequest(QStringLiteral("bob@example.com"), QStringLiteral("Bob"),
                                         QStringLiteral("10.0.0.9"), QStringLiteral("18234"), 0);
        CChatRequestDlg dialog(request, t->app.chat().contacts());
        // Deleting the request must end exec() by itself, with 3 to set it apart from an answer.
        // The local pointer dangles from then on, so only the dialog is asked afterwards, and its
        // request() has to be null.
        QTimer::singleShot(0, &dialog, [&] { delete request; });
        QCOMPARE(dialog.exec(), 3);
        QVERIFY(!dialog.request());
    }

    void dialogShowsPeerDataAsPlainTextAndComesForward()
    {
        // ID and nick name carry markup. A QLabel left on automatic format would render it; as
        // plain text the tags stay visible as the peer sent them.
        CChatRequest request(QStringLiteral("<b>bob</b>"), QStringLiteral("<i>Bob</i>"), QStringLiteral("10.0.0.9"),
                             QStringLiteral("18234"), 0);
        CChatRequestDlg dialog(&request, t->app.chat().contacts());
        // show() returns at once, unlike exec(), so the open dialog can be inspected from here
        // without a timer.
        dialog.show();
        for (const char* name : {"id", "nickName", "address"}) {
            auto* label = dialog.findChild<QLabel*>(QLatin1String(name));
            // findChild gives null when no label has that object name, and QVERIFY leaves the test
            // before the pointer is used.
            QVERIFY(label);
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("id"))->text(), QStringLiteral("<b>bob</b>"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Chat Request!"));
        // As the default button, Yes is what the Enter key presses.
        QVERIFY(dialog.answerButton(ChatRequestAnswer::Yes)->isDefault());
        // The window system activates a window with some delay, so the check is repeated while
        // events are processed until it holds or times out.
        QTRY_VERIFY(dialog.isActiveWindow());
    }

    void longNamesLeaveTheDialogOnItsScreen_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("nickName");
        QTest::addColumn<QString>("address");
        // Tokens of a chat request are at most 255 characters; a mailed
        // request's words come from the mail.
        QTest::newRow("by network") << QString(255, QLatin1Char('i')) << QString(255, QLatin1Char('n'))
                                    << QStringLiteral("10.0.0.9");
        QTest::newRow("by mail") << QString(1500, QLatin1Char('i')) << QString(1000, QLatin1Char('n'))
                                 << QString(1000, QLatin1Char('a'));
    }
    void longNamesLeaveTheDialogOnItsScreen()
    {
        QFETCH(QString, id);
        QFETCH(QString, nickName);
        QFETCH(QString, address);
        CChatRequest request(id, nickName, address, QStringLiteral("18234"), 0);
        CChatRequestDlg dialog(&request, t->app.chat().contacts());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        VerifyFitsItsScreen(dialog);
        VerifyElided(dialog, "id", id);
        VerifyElided(dialog, "nickName", nickName);
        if (address.size() > 100) VerifyElided(dialog, "address", address);
    }
};

// Widgets need a full QApplication, which this main creates; the guiless variant would not do.
QTEST_MAIN(ChatWidgetsTest)
#include "test_chat_widgets.moc"
