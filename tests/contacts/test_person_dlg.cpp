// The person dialog driven through its widgets: captions, the OK rules, the
// colour swatch and its chooser, Edit mode and Cancel.
#include "TestSupport.h"

#include "base/ui/MessageBox.h"
#include "base/widgets/ColorButton.h"
#include "base/widgets/ColorRef.h"
#include "contacts/Chatter.h"
#include "contacts/widgets/PersonDlg.h"
#include "windows/WidgetsUi.h"

#include <QApplication>
#include <QColorDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

using Mode = ContactsUi::PersonMode;

// The exclamation sound the running program gives the dialog.
std::function<void()> beepOf(TestApp& t)
{
    // The sound is played through a reference to the test application, so t must outlive the
    // dialog; each test declares it first.
    return [&t] { t.app.sounds().player().beep(); };
}

// Runs act on the first modal dialog of type D that appears (polling, so it
// also works when the dialog opens inside a nested event loop).
template <typename D>
void whenModal(std::function<void(D*)> act)
{
    // The timer has no parent and deletes itself once the dialog was found. It must be started
    // before the call that opens the dialog, because that call may not return until the dialog is
    // closed.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        // The cast gives null for a modal window of another type, so the timer passes over it and
        // keeps waiting.
        if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
            // Stopping comes before act, since act may run an event loop of its own in which a
            // further timeout would call it again.
            timer->stop();
            timer->deleteLater();
            act(d);
        }
    });
    timer->start();
}

// Opens the dialog without a nested loop of its own; OK and Cancel end it.
void show(CPersonDlg& dlg)
{
    // open() returns at once, unlike exec(), so the test can drive the widgets from its own code.
    dlg.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
}

// Clicks the swatch, sets the colour in the chooser that appears and accepts it. The click returns
// only after the chooser has closed, so the references captured below are still valid when they
// are used.
void pickColour(CPersonDlg& dlg, const QColor& colour)
{
    // Stays false if no chooser appeared, which would otherwise pass unnoticed.
    bool picked = false;
    whenModal<QColorDialog>([&](QColorDialog* chooser) {
        // The chooser has to open on the dialog's present colour, not on a default.
        QCOMPARE(chooser->currentColor(), ColorFromRef(dlg.GetColor()));
        chooser->setCurrentColor(colour);
        chooser->accept();
        picked = true;
    });
    QTest::mouseClick(dlg.colorButton(), Qt::LeftButton);
    QVERIFY(picked);
}

}  // namespace

// Qt Test runs each private slot as a test of its own; a slot whose name ends in _data supplies
// the rows for the one without the ending.
class PersonDlgTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void captionsAndStartingValues()
    {
        TestApp t;
        CChatter ann;
        ann.SetName(QStringLiteral("Ann"));
        ann.SetId(QStringLiteral("ann@example.org"));
        // Red is the low byte, so this value has no red, half green and full blue.
        ann.SetColor(0x00FF8000);

        // Without a person the fields start empty and the colour black.
        CPersonDlg add(nullptr, Mode::Add, nullptr, t.ui, beepOf(t));
        QCOMPARE(add.windowTitle(), QStringLiteral("Add Person"));
        QCOMPARE(add.colorButton()->colour(), 0u);
        QVERIFY(add.idEdit()->text().isEmpty());

        CPersonDlg chatWith(nullptr, Mode::ChatWith, nullptr, t.ui, beepOf(t));
        QCOMPARE(chatWith.windowTitle(), QStringLiteral("Chat With..."));

        // Edit takes the record to be changed, and the fields start with its values.
        CPersonDlg edit(nullptr, Mode::Edit, &ann, t.ui, beepOf(t));
        QCOMPARE(edit.windowTitle(), QStringLiteral("Edit Person"));
        QCOMPARE(edit.nameEdit()->text(), QStringLiteral("Ann"));
        QCOMPARE(edit.idEdit()->text(), QStringLiteral("ann@example.org"));
        QCOMPARE(edit.colorButton()->colour(), 0x00FF8000u);
        show(edit);
        // The focus can be checked only while the window is shown, which is why this dialog is
        // opened and the other two are not.
        QCOMPARE(edit.focusWidget(), edit.idEdit());
        edit.reject();
    }

    void okRules_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expectedName");  // empty: the dialog stays open
        QTest::addColumn<bool>("spaceMessage");
        QTest::addColumn<bool>("beep");
        // An empty name is filled from the ID, with the part before the at sign.
        QTest::newRow("mail address, no name") << "ann@example.org"
                                               << ""
                                               << "ann" << false << false;
        // The first at sign ends the name, so the rest, including the second one, is dropped.
        QTest::newRow("two at signs") << "ann@b@c"
                                      << ""
                                      << "ann" << false << false;
        // Nothing stands before the at sign, so the placeholder is used instead of an empty name.
        QTest::newRow("starts with at sign") << "@example.org"
                                             << ""
                                             << "????" << false << false;
        // A host name has no at sign to split at and gets the same placeholder.
        QTest::newRow("host name, no name") << "example.org:2000"
                                            << ""
                                            << "????" << false << false;
        QTest::newRow("name kept") << "ann@example.org"
                                   << "Ann Smith"
                                   << "Ann Smith" << false << false;
        QTest::newRow("space in the ID") << "ann smith@example.org"
                                         << "Ann"
                                         << "" << true << false;
        // A space is not the same as an empty ID: it brings the message, not the beep.
        QTest::newRow("space only") << " "
                                    << ""
                                    << "" << true << false;
        // An empty ID is refused with the sound alone; a given name does not help.
        QTest::newRow("empty ID") << ""
                                  << "Ann"
                                  << "" << false << true;
    }

    void okRules()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, expectedName);
        QFETCH(bool, spaceMessage);
        QFETCH(bool, beep);
        TestApp t;
        CPersonDlg dlg(nullptr, Mode::Add, nullptr, t.ui, beepOf(t));
        show(dlg);
        QTest::keyClicks(dlg.idEdit(), id);
        QTest::keyClicks(dlg.nameEdit(), name);
        // The focus is moved off the ID field so that the check after the message shows the dialog
        // putting it back there.
        dlg.nameEdit()->setFocus();
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);

        if (expectedName.isEmpty()) {
            QVERIFY(dlg.isVisible());
            // The result is 0 for a rejected dialog too, so it is the visibility above that shows
            // the dialog is still open.
            QCOMPARE(dlg.result(), 0);
        } else {
            QVERIFY(!dlg.isVisible());
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
            QCOMPARE(dlg.GetId(), id);
            QCOMPARE(dlg.GetName(), expectedName);
        }
        QCOMPARE(t.ui.boxes.size(), spaceMessage ? 1 : 0);
        if (spaceMessage) {
            QCOMPARE(t.ui.boxes[0].text, QStringLiteral("There are no spaces allowed in this field!"));
            QCOMPARE(t.ui.boxes[0].caption, QStringLiteral("Parlino"));
            // The mask leaves only the button bits, so the icon is not part of this check.
            QCOMPARE(t.ui.boxes[0].type & Mb::ButtonsMask, Mb::Ok);
            QCOMPARE(dlg.focusWidget(), dlg.idEdit());
        }
        QCOMPARE(t.sound.played, beep ? QStringList{QStringLiteral("<beep>")} : QStringList());
        // Rows that were refused still have an open dialog, which is closed before it goes out of
        // scope.
        if (dlg.isVisible()) dlg.reject();
    }

    void enterPressesOk()
    {
        TestApp t;
        CPersonDlg dlg(nullptr, Mode::ChatWith, nullptr, t.ui, beepOf(t));
        show(dlg);
        QTest::keyClicks(dlg.idEdit(), QStringLiteral("bob@example.org"));
        // The key goes to the edit field, not to a button, so this relies on OK being the default
        // button.
        QTest::keyClick(dlg.idEdit(), Qt::Key_Return);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.GetName(), QStringLiteral("bob"));
        // No colour was chosen, so the starting black is handed back.
        QCOMPARE(dlg.GetColor(), 0u);
    }

    void theSwatchShowsTheChosenColour()
    {
        TestApp t;
        CPersonDlg dlg(nullptr, Mode::Add, nullptr, t.ui, beepOf(t));
        show(dlg);
        pickColour(dlg, QColor(0x12, 0x34, 0x56));
        // Red in the low byte.
        QCOMPARE(dlg.colorButton()->colour(), 0x563412u);
        // A focus mark could be drawn over the pixels that are sampled next.
        dlg.colorButton()->clearFocus();
        const QImage swatch = dlg.colorButton()->grab().toImage();
        // The swatch is the plain colour inside a black frame one pixel wide: the outermost
        // corners are black, and the pixel at 1, 1 already has the colour.
        QCOMPARE(swatch.pixelColor(0, 0), QColor(Qt::black));
        QCOMPARE(swatch.pixelColor(swatch.width() - 1, swatch.height() - 1), QColor(Qt::black));
        QCOMPARE(swatch.pixelColor(1, 1), QColor(0x12, 0x34, 0x56));
        QCOMPARE(swatch.pixelColor(swatch.width() / 2, swatch.height() / 2), QColor(0x12, 0x34, 0x56));

        QTest::keyClicks(dlg.idEdit(), QStringLiteral("host"));
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // entry() must carry the same values that the single getters give, including the name put
        // in for an ID without an at sign.
        QCOMPARE(dlg.entry().colour, 0x563412u);
        QCOMPARE(dlg.entry().name, QStringLiteral("????"));
    }

    void aCancelledChooserKeepsTheColour()
    {
        TestApp t;
        CPersonDlg dlg(nullptr, Mode::Add, nullptr, t.ui, beepOf(t));
        show(dlg);
        whenModal<QColorDialog>([](QColorDialog* chooser) {
            // The colour is changed before the chooser is rejected, so the test shows that a
            // choice not confirmed is dropped.
            chooser->setCurrentColor(Qt::green);
            chooser->reject();
        });
        QTest::mouseClick(dlg.colorButton(), Qt::LeftButton);
        QCOMPARE(dlg.colorButton()->colour(), 0u);
        dlg.reject();
    }

    void editWritesThePersonOnOkOnly_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void editWritesThePersonOnOkOnly()
    {
        QFETCH(bool, ok);
        TestApp t;
        CChatter ann;
        ann.SetName(QStringLiteral("Ann"));
        ann.SetId(QStringLiteral("ann@example.org"));
        ann.SetColor(255);
        ann.SetAddress(QStringLiteral("10.0.0.1"));
        CPersonDlg dlg(nullptr, Mode::Edit, &ann, t.ui, beepOf(t));
        show(dlg);
        // Full blue is the third byte of the stored value, which makes 0xFF0000 below.
        pickColour(dlg, QColor(0, 0, 255));
        dlg.idEdit()->clear();
        QTest::keyClicks(dlg.idEdit(), QStringLiteral("ann@example.net"));
        // With the name cleared, OK has to derive a new one from the new ID, and Cancel has to
        // leave the old one.
        dlg.nameEdit()->clear();
        QTest::mouseClick(ok ? dlg.okButton() : dlg.cancelButton(), Qt::LeftButton);
        QVERIFY(!dlg.isVisible());
        if (ok) {
            QCOMPARE(ann.GetId(), QStringLiteral("ann@example.net"));
            QCOMPARE(ann.GetName(), QStringLiteral("ann"));
            QCOMPARE(ann.GetColor(), 0xFF0000u);
        } else {
            // Typing and picking act on the dialog alone; the record is written at OK, so after
            // Cancel all three values are the old ones.
            QCOMPARE(ann.GetId(), QStringLiteral("ann@example.org"));
            QCOMPARE(ann.GetName(), QStringLiteral("Ann"));
            QCOMPARE(ann.GetColor(), 255u);
        }
        // The dialog has no field for the address, and neither way of closing it may disturb the
        // one in the record.
        QCOMPARE(ann.GetAddress(), QStringLiteral("10.0.0.1"));
    }

    // The running program's seam: the real dialog, modal, its values handed back.
    void widgetsUiRunsTheDialog()
    {
        TestApp t;
        WidgetsUi ui;
        CChatter ann;
        ann.SetId(QStringLiteral("ann@example.org"));
        // Set up before runPersonDialog, which returns only when the dialog has been closed.
        whenModal<CPersonDlg>([](CPersonDlg* dlg) {
            QCOMPARE(dlg->windowTitle(), QStringLiteral("Edit Person"));
            dlg->nameEdit()->setText(QStringLiteral("Annie"));
            QTest::mouseClick(dlg->okButton(), Qt::LeftButton);
        });
        ContactsUi::PersonEntry entry;
        // OK returns true and leaves the values in two places: the entry and, in Edit mode, the
        // record itself.
        QVERIFY(ui.runPersonDialog(nullptr, Mode::Edit, &ann, entry));
        QCOMPARE(entry.name, QStringLiteral("Annie"));
        QCOMPARE(entry.id, QStringLiteral("ann@example.org"));
        QCOMPARE(ann.GetName(), QStringLiteral("Annie"));

        whenModal<CPersonDlg>([](CPersonDlg* dlg) {
            QCOMPARE(dlg->windowTitle(), QStringLiteral("Add Person"));
            dlg->idEdit()->setText(QStringLiteral("x"));
            QTest::mouseClick(dlg->cancelButton(), Qt::LeftButton);
        });
        ContactsUi::PersonEntry cancelled;
        // Cancel returns false, and the ID typed before it must not reach the entry.
        QVERIFY(!ui.runPersonDialog(nullptr, Mode::Add, nullptr, cancelled));
        QVERIFY(cancelled.id.isEmpty());
    }

    // The exclamation sound for an empty ID does not ask whether sounds are on.
    void widgetsUiSoundsAnEmptyIdWithSoundsOff()
    {
        TestApp t;
        // The flag is switched off in the application, yet the beep is still expected at the end.
        t.app.flags().soundsOn.store(0);
        WidgetsUi ui;
        // The interface reaches the application's sounds through these services, so they are set
        // before the dialog runs.
        ui.setServices(&t.windows());
        bool stayedOpen = false;
        whenModal<CPersonDlg>([&stayedOpen](CPersonDlg* dlg) {
            QTest::mouseClick(dlg->okButton(), Qt::LeftButton);
            // Read between the two clicks: after Cancel the dialog is closed in any case and would
            // tell nothing about OK.
            stayedOpen = dlg->isVisible();
            QTest::mouseClick(dlg->cancelButton(), Qt::LeftButton);
        });
        ContactsUi::PersonEntry entry;
        QVERIFY(!ui.runPersonDialog(nullptr, Mode::Add, nullptr, entry));
        QVERIFY(stayedOpen);
        QCOMPARE(t.sound.played, QStringList{QStringLiteral("<beep>")});
    }
};

// Widgets need a full QApplication, which this macro creates before the tests run.
QTEST_MAIN(PersonDlgTest)
#include "test_person_dlg.moc"
