// The real dialogs: the radio button rules of "Send Alert", Enter in its text,
// OK as the only way to send, the cap on the text; the "Alert!" window's
// fields as plain text, its read-only text, no buttons, and its closing;
// names of any length on a window that stays on its screen.
#include "DialogFit.h"
#include "TestSupport.h"

#include "alerts/AlertProtocol.h"
#include "alerts/widgets/AlertDlg.h"
#include "alerts/widgets/SendAlertDlg.h"
#include "base/text/DisplayText.h"
#include "windows/WidgetsUi.h"

#include <QMainWindow>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace {

// Keeps the text of each message box instead of showing it; a real modal box would halt the test
// until someone closed it.
struct RecordingBoxes : MessageBoxUi {
    QStringList texts;
    int messageBox(QObject*, const QString& text, const QString&, unsigned) override
    {
        texts << text;
        return 1;
    }
};

// The two values the radio buttons depend on: the stored choice, 1 for all and 0 for selected, and
// whether anybody is selected at the moment.
AlertsUi::SendAlertEntry entryWith(int choice, bool anySelected)
{
    AlertsUi::SendAlertEntry e;
    e.choice = choice;
    e.anySelected = anySelected;
    return e;
}

}  // namespace

class TestAlertDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void radioButtonRules_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("anySelected");
        QTest::addColumn<QString>("click");  // "", "selected" or "all"
        QTest::addColumn<bool>("allChecked");
        QTest::addColumn<bool>("selectedEnabled");
        QTest::addColumn<int>("choice");  // stored by OK
        QTest::newRow("all stored") << 1 << true << "" << true << true << 1;
        QTest::newRow("selected stored") << 0 << true << "" << false << true << 0;
        // With nobody selected, "all" is checked for this alert only: the stored choice stays 0,
        // so "selected" returns as soon as somebody is selected again.
        QTest::newRow("nobody selected: all forced") << 0 << false << "" << true << false << 0;
        QTest::newRow("nobody selected, all stored") << 1 << false << "" << true << false << 1;
        // Clicking "all" makes it the user's own choice, even though it was already checked, so 1
        // is stored.
        QTest::newRow("forced, then all clicked") << 0 << false << "all" << true << false << 1;
        QTest::newRow("clicked to selected") << 1 << true << "selected" << false << true << 0;
        QTest::newRow("clicked to all") << 0 << true << "all" << true << true << 1;
    }
    void radioButtonRules()
    {
        QFETCH(int, stored);
        QFETCH(bool, anySelected);
        QFETCH(QString, click);
        QFETCH(bool, allChecked);
        QFETCH(bool, selectedEnabled);
        QFETCH(int, choice);
        RecordingBoxes boxes;
        CSendAlertDlg dlg(entryWith(stored, anySelected), boxes);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // An empty click column means that OK is pressed with the buttons just as the dialog set
        // them.
        if (click == QLatin1String("all")) QTest::mouseClick(dlg.allButton(), Qt::LeftButton);
        if (click == QLatin1String("selected")) QTest::mouseClick(dlg.selectedButton(), Qt::LeftButton);
        // A disabled button takes no click.
        if (!anySelected) QTest::mouseClick(dlg.selectedButton(), Qt::LeftButton);
        QCOMPARE(dlg.allButton()->isChecked(), allChecked);
        QCOMPARE(dlg.selectedButton()->isChecked(), !allChecked);
        QCOMPARE(dlg.selectedButton()->isEnabled(), selectedEnabled);
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.entry().choice, choice);
        // The choice is what gets stored, sendToAll what this alert does. They part when "all" was
        // forced: choice 0, sendToAll true.
        QCOMPARE(dlg.entry().sendToAll, allChecked);
    }

    void enterStartsANewLineAndOnlyOkSends()
    {
        RecordingBoxes boxes;
        CSendAlertDlg dlg(entryWith(1, true), boxes);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // A button that is default, or may become so, would be pressed by Enter elsewhere in the
        // dialog and send an unfinished alert.
        QVERIFY(!dlg.okButton()->isDefault() && !dlg.okButton()->autoDefault());
        QTest::keyClicks(dlg.textEdit(), QStringLiteral("Lunch?"));
        QTest::keyClick(dlg.textEdit(), Qt::Key_Return);
        QTest::keyClicks(dlg.textEdit(), QStringLiteral("At noon."));
        // The Enter key of the number pad is a key of its own and must start a new line just as
        // Return does.
        QTest::keyClick(dlg.textEdit(), Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.textEdit()->toPlainText(), QStringLiteral("Lunch?\nAt noon.\n"));
        // Enter anywhere else does not send either.
        dlg.allButton()->setFocus();
        QTest::keyClick(dlg.allButton(), Qt::Key_Return);
        QVERIFY(dlg.isVisible());
        // Tab leaves the text for OK.
        dlg.textEdit()->setFocus();
        // Tab must move the focus and not put a tab character into the text; otherwise OK could
        // not be reached from here by keyboard.
        QTest::keyClick(dlg.textEdit(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dlg.okButton());
        // Space presses the button that has the focus, so sending works without a mouse.
        QTest::keyClick(dlg.okButton(), Qt::Key_Space);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.entry().text, QStringLiteral("Lunch?\nAt noon.\n"));
    }

    void cancelAndEscapeSendNothing_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Escape") << true;
    }
    void cancelAndEscapeSendNothing()
    {
        QFETCH(bool, escape);
        RecordingBoxes boxes;
        CSendAlertDlg dlg(entryWith(1, true), boxes);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        if (escape) {
            // The key goes to the text box, which has to let it through to the dialog.
            QTest::keyClick(dlg.textEdit(), Qt::Key_Escape);
        } else {
            QTest::mouseClick(dlg.cancelButton(), Qt::LeftButton);
        }
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    void aTextTooLongIsRefused()
    {
        RecordingBoxes boxes;
        CSendAlertDlg dlg(entryWith(1, true), boxes);
        dlg.show();
        // One character over the limit: OK must leave the dialog open and show a single message
        // that names the limit.
        dlg.textEdit()->setPlainText(QString(AlertProtocol::MaxText + 1, QLatin1Char('x')));
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
        QVERIFY(dlg.isVisible());
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts[0].contains(QString::number(AlertProtocol::MaxText)));
        // Nothing is lost: shortened, it goes.
        dlg.textEdit()->setPlainText(QString(AlertProtocol::MaxText, QLatin1Char('x')));
        // A text of exactly the limit is accepted, with no second message needed.
        QTest::mouseClick(dlg.okButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }

    void theWidgetsUiRunsTheRealDialog()
    {
        WidgetsUi ui;
        AlertsUi::SendAlertEntry entry = entryWith(0, false);
        // runSendAlertDialog returns only when the dialog is closed, so the typing is queued
        // beforehand. The timer fires inside the dialog's own event loop, where the dialog is the
        // active modal widget.
        QTimer::singleShot(0, [] {
            auto* dlg = qobject_cast<CSendAlertDlg*>(QApplication::activeModalWidget());
            if (!dlg) return;
            QTest::keyClicks(dlg->textEdit(), QStringLiteral("hi"));
            QTest::mouseClick(dlg->okButton(), Qt::LeftButton);
        });
        QVERIFY(ui.runSendAlertDialog(nullptr, entry));
        QCOMPARE(entry.text, QStringLiteral("hi"));
        // The stored choice survives although the alert goes to all, because nobody was selected.
        QCOMPARE(entry.choice, 0);
        QVERIFY(entry.sendToAll);
    }

    void theAlertWindowShowsPlainText()
    {
        const AlertDisplay alert{
            QStringLiteral("<b>Call</b> me\nnow"),          QStringLiteral("10.0.0.9 (says 10.0.0.7)"),
            QStringLiteral("<i>bob</i>@example.org"),       QStringLiteral("Bob & co"),
            QStringLiteral("Tue., Dec. 22 at 02:05:09 PM"), QStringLiteral("not encrypted")};
        WidgetsUi ui;
        bool closed = false;
        QVERIFY(ui.showAlertDialog(alert, [&] { closed = true; }));
        CAlertDlg* dlg = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<CAlertDlg*>(w)) dlg = d;
        }
        QVERIFY(dlg);
        QPointer<CAlertDlg> guard(dlg);
        QVERIFY(QTest::qWaitForWindowExposed(dlg));
        QCOMPARE(dlg->windowTitle(), QStringLiteral("Alert!"));
        QVERIFY(!dlg->isModal());
        const QList<std::pair<const char*, QString>> fields = {{"identifier", alert.identifier},
                                                               {"nickName", alert.nickName},
                                                               {"address", alert.address},
                                                               {"time", alert.time},
                                                               {"security", alert.security}};
        for (const auto& [name, value] : fields) {
            QLabel* label = dlg->field(name);
            QVERIFY2(label, name);
            QCOMPARE(label->text(), value);
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QVERIFY(dlg->textBox()->isReadOnly());
        QCOMPARE(dlg->textBox()->toPlainText(), alert.text);
        QCOMPARE(dlg->textBox()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(dlg->findChildren<QPushButton*>().isEmpty());
        QVERIFY(!closed);
        // The close box: the window goes and says so.
        dlg->close();
        QTRY_VERIFY(guard.isNull());
        QVERIFY(closed);
    }

    void alertWindowsGoWithTheMainWindow()
    {
        TestApp t;
        WidgetsUi ui;
        ui.setServices(&t.windows());
        QVERIFY(ui.createMainWindow());
        QPointer<QMainWindow> main(ui.mainWindow());
        bool closed = false;
        QVERIFY(ui.showAlertDialog(AlertDisplay{QStringLiteral("x"), {}, {}, {}, {}, {}}, [&] { closed = true; }));
        // A window of its own: it stays up while the main window is minimised.
        main->showMinimized();
        QApplication::processEvents();
        QVERIFY(!closed);
        delete main.data();
        QTRY_VERIFY(closed);
    }

    void aSecondWindowDoesNotHideTheFirst()
    {
        WidgetsUi ui;
        int closed = 0;
        const AlertDisplay alert{QStringLiteral("x"), {}, {}, {}, {}, {}};
        QVERIFY(ui.showAlertDialog(alert, [&] { ++closed; }));
        QVERIFY(ui.showAlertDialog(alert, [&] { ++closed; }));
        QList<CAlertDlg*> open;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<CAlertDlg*>(w); d && d->isVisible()) open << d;
        }
        QCOMPARE(open.size(), 2);
        QVERIFY(open[0]->pos() != open[1]->pos());
        for (CAlertDlg* d : open) d->close();
        QTRY_COMPARE(closed, 2);
    }

    void longNamesLeaveTheAlertOnItsScreen()
    {
        // The longest identifier and nick name an ALRT carries, and the
        // longest text, without a space.
        const AlertDisplay alert{QString(AlertProtocol::MaxText, QLatin1Char('t')),
                                 QString(259, QLatin1Char('a')),
                                 QString(259, QLatin1Char('i')),
                                 QString(AlertProtocol::MaxNickName, QLatin1Char('n')),
                                 QStringLiteral("Tue., Dec. 22 at 02:05:09 PM"),
                                 QStringLiteral("encrypted")};
        CAlertDlg dialog(alert);
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        VerifyFitsItsScreen(dialog);
        VerifyElided(dialog, "identifier", alert.identifier);
        VerifyElided(dialog, "nickName", alert.nickName);
        VerifyElided(dialog, "address", alert.address);
        // The text is whole, wrapped in its box.
        QCOMPARE(DisplayText::WithoutBreakOpportunities(dialog.textBox()->toPlainText()), alert.text);
    }
};

QTEST_MAIN(TestAlertDialogs)
#include "test_alert_dialogs.moc"
