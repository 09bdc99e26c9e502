// The first-run identity dialog, shown by start-up through the real widgets:
// what it shows, what "Done" stores, that Escape stores nothing, and that it
// comes back until an ID is stored.

#include "TestSupport.h"

#include "base/settings/SettingsKeys.h"
#include "prefs/widgets/WelcomeDlg.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Start-up's identity question answered by the real dialog.
class WelcomeUi : public ScriptedUi
{
public:
    // Counting before the dialog runs lets the tests tell how often start-up asked, whatever the
    // answer was. The result of the dialog goes back to start-up unchanged.
    bool runIdentityDialog(UserIdentity::Values& identity) override
    {
        ++identityDialogs;
        return RunWelcomeDialog(identity);
    }
};

// Runs act on the welcome dialog once it is up (inside its modal loop).
void whenDialogShows(std::function<void(CWelcomeDlg&)> act)
{
    // Has to outlive this function, which returns before the dialog exists, so the timer is on the
    // heap without a parent and deletes itself after its last shot.
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        auto* dialog = qobject_cast<CWelcomeDlg*>(QApplication::activeModalWidget());
        // Polls every 5 ms and gives up after 2000 tries, about ten seconds. The counter is shared
        // through a pointer because the lambda's own captures are constant.
        if (!dialog && ++*tries < 2000) return;
        // Stopped before act runs: act may process events, and another timeout would then run it a
        // second time. deleteLater is used because the timer is still emitting its signal.
        timer->stop();
        timer->deleteLater();
        if (!dialog) return;
        // Turns null if the dialog is destroyed while act runs, so the check after it does not
        // touch a dead object.
        QPointer<CWelcomeDlg> guard(dialog);
        act(*dialog);
        // A check that failed inside act must not leave the dialog waiting.
        if (guard && guard->isVisible()) guard->reject();
    });
    timer->start();
}

void type(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    QTest::keyClicks(edit, text);
}

// The dialog's buttons that can take the keyboard focus, in tab order from
// the ID field.
QList<QWidget*> tabChain(CWelcomeDlg& dialog)
{
    QList<QWidget*> chain;
    QWidget* w = dialog.idEdit();
    do {
        // Qt's focus chain also holds widgets that Tab skips, such as plain labels, so they are
        // filtered out here. The chain is a ring: the loop ends back at the ID field, or after 20
        // widgets.
        if (w->focusPolicy() & Qt::TabFocus) chain << w;
        w = w->nextInFocusChain();
    } while (w != dialog.idEdit() && chain.size() < 20);
    return chain;
}

}  // namespace

// Each test arms whenDialogShows before it calls start(), because start() does not return while
// the dialog is open. What was stored is checked afterwards, once the modal loop has ended.
class WelcomeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshStartShowsEmptyFields();
    void escapeStoresNothing();
    void doneStoresWithUnderscores_data();
    void doneStoresWithUnderscores();
    void emptyIdIsStoredAndAskedForAgain();
    void storedValuesFillTheFields();

private:
    // The order of the members matters: ui is built first, so t can take its address, and
    // destroyed last, so t can still call it while shutting down.
    struct Fixture {
        WelcomeUi ui;  // outlives the application object's shutdown
        TestApp t{&ui};
        Fixture()
        {
            // The keyring outlives each test's settings file: start without a word.
            t.settings().writeText(Keys::SecurityWord, QString());
        }
    };
};

void WelcomeTest::freshStartShowsEmptyFields()
{
    Fixture f;
    // A failed check inside the lambda leaves only the lambda, not the test function. The flag
    // stays false then, and also if the dialog does not appear.
    bool checked = false;
    whenDialogShows([&](CWelcomeDlg& d) {
        QCOMPARE(d.windowTitle(), QStringLiteral("Welcome to Parlino! - The new generation of internet chat"));
        QVERIFY(d.idEdit()->text().isEmpty());
        QVERIFY(d.nickNameEdit()->text().isEmpty());
        QVERIFY(d.securityWordEdit()->text().isEmpty());
        QCOMPARE(d.securityWordEdit()->echoMode(), QLineEdit::Password);
        QVERIFY(d.doneButton()->isDefault());
        QCOMPARE(d.doneButton()->text(), QStringLiteral("Done"));
        // A title bar, but no close box and no system menu.
        QVERIFY(d.windowFlags() & Qt::WindowTitleHint);
        QVERIFY(!(d.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(d.windowFlags() & Qt::WindowSystemMenuHint));
        QVERIFY(!d.parentWidget());
        // Compared as a whole list, so an extra widget that takes Tab fails the test just like a
        // wrong order.
        const QList<QWidget*> expected{d.idEdit(), d.nickNameEdit(), d.securityWordEdit(), d.doneButton()};
        QCOMPARE(tabChain(d), expected);
        QStringList labels;
        for (QLabel* label : d.findChildren<QLabel*>()) labels << label->text();
        QVERIFY(labels.contains(QStringLiteral("Type your new Parlino ID here:")));
        QVERIFY(labels.contains(QStringLiteral(
            "Before you can begin to contact other people using Parlino, we need you to choose a Parlino ID.")));
        checked = true;
        // Ends the modal loop; without it start() would keep waiting.
        d.reject();
    });
    QVERIFY(f.t.start());
    QVERIFY(checked);
    QCOMPARE(f.ui.identityDialogs, 1);
}

void WelcomeTest::escapeStoresNothing()
{
    Fixture f;
    whenDialogShows([](CWelcomeDlg& d) {
        type(d.idEdit(), QStringLiteral("john smith"));
        type(d.nickNameEdit(), QStringLiteral("John"));
        QTest::keyClick(d.nickNameEdit(), Qt::Key_Escape);
    });
    QVERIFY(f.t.start());
    QCOMPARE(f.ui.identityDialogs, 1);
    // Asks for the key itself and not for an empty text, as an empty ID that was written would
    // also read as empty.
    QVERIFY(!f.t.settings().contains(Keys::EmailAddress));
    QVERIFY(!f.t.settings().contains(Keys::NickName));
    // Here contains() would not do, because the fixture itself writes an empty security word.
    QVERIFY(f.t.settings().readText(Keys::SecurityWord).isEmpty());
}

void WelcomeTest::doneStoresWithUnderscores_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("byEnter");  // Enter in the last field instead of a click on "Done"
    QTest::addColumn<QString>("storedId");
    QTest::addColumn<QString>("storedNick");
    QTest::addColumn<QString>("storedWord");
    QTest::newRow("two-word ID") << "john smith"
                                 << "John"
                                 << "secret" << false << "john_smith"
                                 << "John"
                                 << "secret";
    // The leading blank becomes an underscore too: the text is replaced, not trimmed.
    QTest::newRow("spaces everywhere") << " ann@example.org"
                                       << "Jo Ann"
                                       << "open sesame now" << true << "_ann@example.org"
                                       << "Jo_Ann"
                                       << "open_sesame_now";
    QTest::newRow("no spaces") << "bob@example.org"
                               << ""
                               << "" << true << "bob@example.org"
                               << ""
                               << "";
}

void WelcomeTest::doneStoresWithUnderscores()
{
    QFETCH(QString, id);
    QFETCH(QString, nick);
    QFETCH(QString, word);
    QFETCH(bool, byEnter);
    Fixture f;
    whenDialogShows([&](CWelcomeDlg& d) {
        type(d.idEdit(), id);
        type(d.nickNameEdit(), nick);
        type(d.securityWordEdit(), word);
        if (byEnter) {
            // Return in a line edit reaches the dialog's default button, so this takes the same
            // way as a click on "Done".
            QTest::keyClick(d.securityWordEdit(), Qt::Key_Return);
        } else {
            QTest::mouseClick(d.doneButton(), Qt::LeftButton);
        }
    });
    QVERIFY(f.t.start());
    QCOMPARE(f.ui.identityDialogs, 1);
    // QTEST compares with the named column of the current row, which is why the stored columns are
    // not fetched above.
    QTEST(f.t.settings().readText(Keys::EmailAddress), "storedId");
    QTEST(f.t.settings().readText(Keys::NickName), "storedNick");
    QTEST(f.t.settings().readText(Keys::SecurityWord), "storedWord");
}

void WelcomeTest::emptyIdIsStoredAndAskedForAgain()
{
    Fixture f;
    whenDialogShows([](CWelcomeDlg& d) { QTest::mouseClick(d.doneButton(), Qt::LeftButton); });
    QVERIFY(f.t.start());
    // "Done" writes the key even for an empty ID, unlike Escape, which leaves it absent.
    QVERIFY(f.t.settings().contains(Keys::EmailAddress));
    QVERIFY(f.t.settings().readText(Keys::EmailAddress).isEmpty());
    // Ends the first run, so that the same application object and settings can go through start-up
    // again.
    f.t.app.ExitInstance();

    // An empty ID counts as none: the next start asks again.
    whenDialogShows([](CWelcomeDlg& d) {
        type(d.idEdit(), QStringLiteral("ann@example.org"));
        QTest::mouseClick(d.doneButton(), Qt::LeftButton);
    });
    QVERIFY(f.t.start());
    QCOMPARE(f.ui.identityDialogs, 2);
    f.t.app.ExitInstance();

    // With an ID stored, start-up goes straight to the directory registration.
    QVERIFY(f.t.start());
    // Still 2 after the third start. No whenDialogShows is armed for it, so a dialog appearing
    // there would have nothing to close it.
    QCOMPARE(f.ui.identityDialogs, 2);
    QCOMPARE(f.t.settings().readText(Keys::EmailAddress), QStringLiteral("ann@example.org"));
}

void WelcomeTest::storedValuesFillTheFields()
{
    Fixture f;
    // Written before start-up so that the dialog finds them. The ID stays absent, because a stored
    // one would keep the dialog from showing at all.
    f.t.settings().writeText(Keys::NickName, QStringLiteral("Bo"));
    f.t.settings().writeText(Keys::SecurityWord, QStringLiteral("word"));
    // Filled inside the dialog and compared after start() returns, where a failed check ends the
    // test itself.
    QString nickShown, wordShown;
    whenDialogShows([&](CWelcomeDlg& d) {
        nickShown = d.nickNameEdit()->text();
        wordShown = d.securityWordEdit()->text();
        QTest::keyClick(d.idEdit(), Qt::Key_Escape);
    });
    QVERIFY(f.t.start());
    QCOMPARE(nickShown, QStringLiteral("Bo"));
    QCOMPARE(wordShown, QStringLiteral("word"));
    QCOMPARE(f.t.settings().readText(Keys::NickName), QStringLiteral("Bo"));
}

// Unlike the guiless variant, this creates a QApplication, which widgets need.
QTEST_MAIN(WelcomeTest)
#include "test_welcome.moc"
