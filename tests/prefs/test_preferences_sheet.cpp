#include "TestSupport.h"

#include "base/settings/SettingsKeys.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/widgets/ColorButton.h"
#include "contacts/KibbitDoc.h"
#include "directory/DirectoryKeys.h"
#include "directory/DirectoryRequest.h"
#include "prefs/PrefsTexts.h"
#include "prefs/widgets/DirectoryPage.h"
#include "prefs/widgets/FormatPage.h"
#include "prefs/widgets/GeneralPage.h"
#include "prefs/widgets/IdentityPage.h"
#include "prefs/widgets/PreferencesSheet.h"
#include "prefs/widgets/ReceiveRequestPage.h"
#include "windows/WidgetsUi.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

enum Page { Identity, ReceiveRequest, Format, Directory, General };

// An application on a private settings file and a sheet filled from it,
// shown as the user would see it.
struct SheetFixture {
    SheetFixture() { sheet.show(); }
    // The order of these members matters: before is read from t, and sheet is built from both.
    // Values a test writes to t later do not reach this sheet, so tests that need stored values
    // build their own.
    TestApp t;
    PreferencesValues before = LoadPreferences(t.app.preferences());
    CPreferencesSheet sheet{before, t.ui};
};

// Maps the field names used in the data rows to the edit under test. A name other than "tab" or
// "delay" yields the port edit, as in pageOf, and the two have to agree.
QLineEdit* checkedEdit(CPreferencesSheet& sheet, const QString& field)
{
    if (field == QLatin1String("tab")) return sheet.formatPage()->tabWidthEdit();
    if (field == QLatin1String("delay")) return sheet.receiveRequestPage()->delayEdit();
    return sheet.directoryPage()->portEdit();
}

int pageOf(const QString& field)
{
    if (field == QLatin1String("tab")) return Format;
    if (field == QLatin1String("delay")) return ReceiveRequest;
    return Directory;
}

// Replaces the text through key events sent to the edit, as a user would, instead of setText. The
// Delete is a step of its own so that an empty text still clears the field, which the "delay
// empty" row relies on.
void typeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Presses the button itself, so a test passes only if the button is wired to the sheet's checks.
// The outcome is then read from result() and isVisible().
void clickOk(CPreferencesSheet& sheet) { QTest::mouseClick(sheet.okButton(), Qt::LeftButton); }

// Finds the sheet that RunPreferences creates for itself and gives no other handle to. Returns
// null while none is visible, which tells the polling caller to try again.
CPreferencesSheet* openSheet()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* s = qobject_cast<CPreferencesSheet*>(w); s && s->isVisible()) return s;
    }
    return nullptr;
}

// Acts on the modal sheet that RunPreferences opens, as soon as it is up
// (loading the values may run the keyring's event loop first); whatever act
// leaves open is cancelled, so a failed check cannot hang the test.
void whenSheetOpens(std::function<void(CPreferencesSheet&)> act)
{
    // The timer has no parent and lives across event loops until it has found a sheet; it then
    // deletes itself.
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        CPreferencesSheet* sheet = openSheet();
        if (!sheet) return;
        // Stopped before act runs: if act lets events be processed while the sheet is still open,
        // a running timer would find it again and start act a second time.
        poll->stop();
        poll->deleteLater();
        // act usually closes the sheet, which may be gone by the time it returns. The guarded
        // pointer turns null in that case, so the check below never touches a deleted sheet.
        QPointer<CPreferencesSheet> guard(sheet);
        act(*sheet);
        if (guard && guard->isVisible()) guard->reject();
    });
    poll->start();
}

}  // namespace

class TestPreferencesSheet : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pagesInTheirOrderWithHiddenSecrets()
    {
        SheetFixture f;
        QCOMPARE(f.sheet.windowTitle(), QStringLiteral("Preferences"));
        QTabWidget* tabs = f.sheet.tabs();
        QCOMPARE(tabs->count(), 5);
        QCOMPARE(tabs->tabText(Identity), QStringLiteral("Identity"));
        QCOMPARE(tabs->tabText(ReceiveRequest), QStringLiteral("Email Chat Requests"));
        QCOMPARE(tabs->tabText(Format), QStringLiteral("Chat"));
        QCOMPARE(tabs->tabText(Directory), QStringLiteral("Directory Services"));
        QCOMPARE(tabs->tabText(General), QStringLiteral("Preferences"));
        QCOMPARE(tabs->currentIndex(), int(Identity));
        QCOMPARE(f.sheet.identityPage()->securityWordEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(f.sheet.receiveRequestPage()->pop3PasswordEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(f.sheet.receiveRequestPage()->smtpPasswordEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(f.sheet.identityPage()->idEdit()->echoMode(), QLineEdit::Normal);
        QStringList sizes;
        for (int i = 0; i < f.sheet.formatPage()->sizeCombo()->count(); ++i) {
            sizes << f.sheet.formatPage()->sizeCombo()->itemText(i);
        }
        QCOMPARE(sizes, QStringList({"7", "8", "9", "10", "11", "12", "14", "16", "18", "24"}));
        QVERIFY(f.t.ui.boxes.isEmpty());
    }

    void fieldsShowTheStoredValues()
    {
        TestApp t;
        t.settings().writeText(Keys::EmailAddress, QStringLiteral("ann@example.org"));
        t.settings().writeText(Keys::SecurityWord, QStringLiteral("owl"));
        t.settings().writeInt(Keys::tabWidth, 1080);
        t.settings().writeInt(Keys::showMe, 0);
        t.app.flags().requestDelay.store(45);
        t.app.flags().mailboxAutoCheck.store(0);
        CPreferencesSheet sheet(LoadPreferences(t.app.preferences()), t.ui);
        QCOMPARE(sheet.identityPage()->idEdit()->text(), QStringLiteral("ann@example.org"));
        QCOMPARE(sheet.identityPage()->securityWordEdit()->text(), QStringLiteral("owl"));
        QCOMPARE(sheet.receiveRequestPage()->delayEdit()->text(), QStringLiteral("45"));
        QVERIFY(!sheet.receiveRequestPage()->autoCheckBox()->isChecked());
        QCOMPARE(sheet.formatPage()->tabWidthEdit()->text(), QStringLiteral("0.75"));
        // No size stored: index 1.
        QCOMPARE(sheet.formatPage()->sizeCombo()->currentText(), QStringLiteral("8"));
        QVERIFY(!sheet.directoryPage()->showMeBox()->isChecked());
        QVERIFY(sheet.directoryPage()->useDirectoryBox()->isChecked());
        QCOMPARE(sheet.directoryPage()->hostEdit()->text(), QString::fromLatin1(Defaults::DirectoryServer));
        QCOMPARE(sheet.directoryPage()->portEdit()->text(), QStringLiteral("18236"));
        // Not stored: closing the main window ends the program.
        QVERIFY(!sheet.generalPage()->closeToTrayBox()->isChecked());
        // Not stored: on.
        QVERIFY(sheet.directoryPage()->portMappingBox()->isChecked());
    }

    void fontListHoldsTheSystemFamiliesSorted()
    {
        TestApp t;
        // This first sheet only supplies the list of families; it stays alive because list points
        // into it until the end of the test.
        CPreferencesSheet probe(LoadPreferences(t.app.preferences()), t.ui);
        QComboBox* list = probe.formatPage()->fontCombo();
        if (list->count() == 0) QSKIP("no font families on this system");
        for (int i = 1; i < list->count(); ++i) {
            QVERIFY2(list->itemText(i - 1).compare(list->itemText(i), Qt::CaseInsensitive) <= 0,
                     qPrintable(list->itemText(i)));
        }
        // A stored face the system has is the selected item.
        const QString face = list->itemText(list->count() - 1);
        t.settings().writeText(Keys::fontFace, face);
        CPreferencesSheet sheet(LoadPreferences(t.app.preferences()), t.ui);
        // The last family is used so that, with more than one installed, a combo box left on its
        // first entry would fail here.
        QCOMPARE(sheet.formatPage()->fontCombo()->currentIndex(), list->count() - 1);
        QCOMPARE(sheet.formatPage()->fontCombo()->currentText(), face);
    }

    // "MS Sans Serif", the default, is missing on most desktops: the page
    // shows the face the chat text is really shown in and says so, and the
    // stored face is kept unless the user picks another.
    void faceTheSystemLacksShowsTheFaceUsed_data()
    {
        QTest::addColumn<QString>("stored");  // empty: not set (the default)
        QTest::addColumn<QString>("picked");  // empty: left as shown
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("noteFor");  // the face the note names; empty: no note
        const QString installed = QFontDatabase::families().value(0);
        QTest::newRow("default, left as shown") << ""
                                                << ""
                                                << "MS Sans Serif"
                                                << "MS Sans Serif";
        QTest::newRow("a face nobody has, left as shown") << "No Such Face 4711"
                                                          << ""
                                                          << "No Such Face 4711"
                                                          << "No Such Face 4711";
        if (!installed.isEmpty()) {
            QTest::newRow("default, a face this system has picked") << "" << installed << installed << "";
        }
        QTest::newRow("default, a face nobody has typed") << ""
                                                          << "Nor This 4712"
                                                          << "Nor This 4712"
                                                          << "Nor This 4712";
    }
    void faceTheSystemLacksShowsTheFaceUsed()
    {
        QFETCH(QString, stored);
        QFETCH(QString, picked);
        QFETCH(QString, kept);
        QFETCH(QString, noteFor);
        if (QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"), Qt::CaseInsensitive)) {
            QSKIP("this system has MS Sans Serif");
        }
        TestApp t;
        if (!stored.isEmpty()) t.settings().writeText(Keys::fontFace, stored);
        CPreferencesSheet sheet(LoadPreferences(t.app.preferences()), t.ui);
        sheet.show();
        CFormatPage* page = sheet.formatPage();
        const QString desktop = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        QCOMPARE(page->fontCombo()->currentText().toLower(), desktop.toLower());
        if (!picked.isEmpty()) page->fontCombo()->setEditText(picked);
        QCOMPARE(page->fontNote()->isVisibleTo(page), !noteFor.isEmpty());
        if (!noteFor.isEmpty()) {
            QVERIFY2(page->fontNote()->text().contains(QLatin1Char('"') + noteFor + QLatin1Char('"')),
                     qPrintable(page->fontNote()->text()));
            QVERIFY2(page->fontNote()->text().contains(desktop), qPrintable(page->fontNote()->text()));
        }
        clickOk(sheet);
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        QCOMPARE(sheet.values().fontFace, kept);
    }

    // Each bounded field gets a value just outside its range and a text that is no number, as the
    // messages differ. For the delay, "-20" and an empty text are turned down as not being a
    // positive integer, ahead of the range message that "4" gets.
    void refusedValuesKeepTheSheetOnTheirPage_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("tab 0.4") << "tab"
                                 << "0.4"
                                 << "Please enter a number between 0.5 and 4.";
        QTest::newRow("tab 4.5") << "tab"
                                 << "4.5"
                                 << "Please enter a number between 0.5 and 4.";
        QTest::newRow("tab letters") << "tab"
                                     << "half"
                                     << "Please enter a number.";
        QTest::newRow("delay 4") << "delay"
                                 << "4"
                                 << "Please enter an integer between 5 and 60000.";
        QTest::newRow("delay 60001") << "delay"
                                     << "60001"
                                     << "Please enter an integer between 5 and 60000.";
        QTest::newRow("delay negative") << "delay"
                                        << "-20"
                                        << "Please enter a positive integer.";
        QTest::newRow("delay empty") << "delay"
                                     << ""
                                     << "Please enter a positive integer.";
        QTest::newRow("port letters") << "port"
                                      << "abc"
                                      << "Please enter an integer.";
        QTest::newRow("port 99") << "port"
                                 << "99"
                                 << "Please enter an integer between 100 and 65535.";
        QTest::newRow("port 65536") << "port"
                                    << "65536"
                                    << "Please enter an integer between 100 and 65535.";
    }
    void refusedValuesKeepTheSheetOnTheirPage()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        SheetFixture f;
        const int page = pageOf(field);
        QLineEdit* edit = checkedEdit(f.sheet, field);
        f.sheet.tabs()->setCurrentIndex(page);
        typeInto(edit, text);
        // Turning to the email page raises that page's own note, so the boxes are cleared to leave
        // just those caused by OK.
        f.t.ui.boxes.clear();

        clickOk(f.sheet);
        QVERIFY(f.sheet.isVisible());
        // A dialog that has not finished also reports Rejected, so this shows merely that OK was
        // not accepted; the visibility check above shows that the sheet is still open.
        QCOMPARE(f.sheet.result(), int(QDialog::Rejected));
        QCOMPARE(f.t.ui.boxes.size(), 1);
        QCOMPARE(f.t.ui.boxes[0].text, message);
        QCOMPARE(f.t.ui.boxes[0].caption, QStringLiteral("Parlino"));
        QCOMPARE(f.t.ui.boxes[0].type, Mb::Ok | Mb::IconExclamation);
        QCOMPARE(f.sheet.tabs()->currentIndex(), page);
        // The sheet's focusWidget() is asked, not the application's, so the check does not depend
        // on the window manager having made the sheet active.
        QCOMPARE(f.sheet.focusWidget(), edit);
        // The whole text is selected, so the user's next key replaces the refused value.
        QCOMPARE(edit->selectedText(), edit->text());

        // Leaving the page is refused the same way.
        f.t.ui.boxes.clear();
        // The change is undone before setCurrentIndex returns: the old page is current again and
        // the message recorded without the event loop turning in between.
        f.sheet.tabs()->setCurrentIndex(page == Identity ? Format : Identity);
        QCOMPARE(f.sheet.tabs()->currentIndex(), page);
        QCOMPARE(f.t.ui.boxes.size(), 1);
        QCOMPARE(f.t.ui.boxes[0].text, message);
        QCOMPARE(f.sheet.focusWidget(), edit);
    }

    // Both ends of each range are accepted. Tab widths are typed in inches and stored in twips, so
    // 0.5 becomes 720 and 4 becomes 5760; delay and port are stored as typed.
    void acceptedValuesAreTaken_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("stored");
        QTest::newRow("tab 0.5") << "tab"
                                 << "0.5" << 720;
        QTest::newRow("tab 4") << "tab"
                               << "4" << 5760;
        QTest::newRow("tab 0.75") << "tab"
                                  << "0.75" << 1080;
        // 1.1 has no exact binary form, yet 1.1 x 1440 must come out as 1584 and not a twip less.
        QTest::newRow("tab 1.1") << "tab"
                                 << "1.1" << 1584;
        QTest::newRow("delay 5") << "delay"
                                 << "5" << 5;
        QTest::newRow("delay 60000") << "delay"
                                     << "60000" << 60000;
        QTest::newRow("port 100") << "port"
                                  << "100" << 100;
        QTest::newRow("port 65535") << "port"
                                    << "65535" << 65535;
    }
    void acceptedValuesAreTaken()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(int, stored);
        SheetFixture f;
        f.sheet.tabs()->setCurrentIndex(pageOf(field));
        typeInto(checkedEdit(f.sheet, field), text);
        clickOk(f.sheet);
        QCOMPARE(f.sheet.result(), int(QDialog::Accepted));
        const PreferencesValues& v = f.sheet.values();
        const int taken = field == QLatin1String("tab")     ? v.tabWidth
                          : field == QLatin1String("delay") ? v.requestDelay
                                                            : v.directoryPort;
        QCOMPARE(taken, stored);
    }

    // Shown in inches with six digits, a tab width that is not a whole
    // number of those digits would lose a twip on every OK.
    void untouchedTabWidthKeepsItsTwips()
    {
        SheetFixture f;
        // The fixture's own sheet was filled before this write, so further sheets are built below
        // to show the 1000.
        f.t.settings().writeInt(Keys::tabWidth, 1000);
        CPreferencesSheet sheet(LoadPreferences(f.t.app.preferences()), f.t.ui);
        QCOMPARE(sheet.formatPage()->tabWidthEdit()->text(), QStringLiteral("0.694444"));
        clickOk(sheet);
        // The text shown, 0.694444, times 1440 is 999.99936, which loses its fraction and becomes
        // 999. The 1000 survives only if an edit the user left alone gives back the loaded value
        // instead of being converted.
        QCOMPARE(sheet.values().tabWidth, 1000);

        CPreferencesSheet retyped(LoadPreferences(f.t.app.preferences()), f.t.ui);
        typeInto(retyped.formatPage()->tabWidthEdit(), QStringLiteral("0.6944"));
        clickOk(retyped);
        // Once retyped, the text does count: 0.6944 x 1440 is 999.936, and the fraction is
        // dropped, not rounded.
        QCOMPARE(retyped.values().tabWidth, 999);
    }

    // A value the settings already held out of bounds is caught on OK even
    // when its page was never opened.
    void storedValueOutOfBoundsIsCaughtOnItsPage()
    {
        TestApp t;
        // 2 is below the lowest accepted delay of 5, and loading it does not correct it.
        t.app.flags().requestDelay.store(2);
        CPreferencesSheet sheet(LoadPreferences(t.app.preferences()), t.ui);
        sheet.show();
        clickOk(sheet);
        QVERIFY(sheet.isVisible());
        QCOMPARE(sheet.tabs()->currentIndex(), int(ReceiveRequest));
        QCOMPARE(sheet.focusWidget(), sheet.receiveRequestPage()->delayEdit());
        QCOMPARE(t.ui.boxes.size(), 2);  // the page's own note, then the fault
        // The order shows the sequence: the sheet first turns to the email page, which brings that
        // page's note, and then reports the fault.
        QCOMPARE(t.ui.boxes[1].text, QStringLiteral("Please enter an integer between 5 and 60000."));
    }

    void typedValuesSurviveSwitchingPages()
    {
        SheetFixture f;
        typeInto(f.sheet.identityPage()->nickNameEdit(), QStringLiteral("Annie"));
        f.sheet.tabs()->setCurrentIndex(Format);
        typeInto(f.sheet.formatPage()->tabWidthEdit(), QStringLiteral("0.75"));
        f.sheet.tabs()->setCurrentIndex(Directory);
        f.sheet.directoryPage()->showMeBox()->click();
        f.sheet.directoryPage()->portMappingBox()->click();
        f.sheet.tabs()->setCurrentIndex(Identity);
        clickOk(f.sheet);
        QCOMPARE(f.sheet.result(), int(QDialog::Accepted));
        QCOMPARE(f.sheet.values().nickName, QStringLiteral("Annie"));
        QCOMPARE(f.sheet.values().tabWidth, 1080);
        QCOMPARE(f.sheet.values().showMe, false);
        QCOMPARE(f.sheet.values().usePortMapping, false);
    }

    void emailPageExplainsItselfOnEveryVisit()
    {
        SheetFixture f;
        f.sheet.tabs()->setCurrentIndex(Format);
        QVERIFY(f.t.ui.boxes.isEmpty());
        f.sheet.tabs()->setCurrentIndex(ReceiveRequest);
        f.sheet.tabs()->setCurrentIndex(Identity);
        QTest::mouseClick(f.sheet.tabs()->tabBar(), Qt::LeftButton, {},
                          f.sheet.tabs()->tabBar()->tabRect(ReceiveRequest).center());
        QCOMPARE(f.sheet.tabs()->currentIndex(), int(ReceiveRequest));
        QCOMPARE(f.t.ui.boxes.size(), 2);
        for (const ScriptedUi::Box& box : f.t.ui.boxes) {
            QCOMPARE(box.text, PrefsText::EmailRequestsInfo);
            QCOMPARE(box.caption, QStringLiteral("Parlino"));
            QCOMPARE(box.type, Mb::Ok);
        }
        // A refused change of page is no visit.
        f.sheet.tabs()->setCurrentIndex(Format);
        typeInto(f.sheet.formatPage()->tabWidthEdit(), QStringLiteral("9"));
        f.t.ui.boxes.clear();
        f.sheet.tabs()->setCurrentIndex(ReceiveRequest);
        QCOMPARE(f.t.ui.boxes.size(), 1);
        QCOMPARE(f.t.ui.boxes[0].text, QStringLiteral("Please enter a number between 0.5 and 4."));
    }

    // Each page, once in front, has room for its wrapped help lines: none is
    // squeezed below the height its text needs, so no line runs over the next.
    void everyPageHasRoomForItsWrappedLines()
    {
        SheetFixture f;
        for (int page = 0; page < f.sheet.tabs()->count(); ++page) {
            f.sheet.tabs()->setCurrentIndex(page);
            QApplication::processEvents();
            for (const QLabel* label : f.sheet.tabs()->currentWidget()->findChildren<QLabel*>()) {
                if (!label->isVisible() || !label->wordWrap()) continue;
                QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                         qPrintable(QStringLiteral("page %1: \"%2\" has %3 px of %4")
                                        .arg(page)
                                        .arg(label->text().left(40))
                                        .arg(label->height())
                                        .arg(label->heightForWidth(label->width()))));
            }
        }
    }

    void sizeIsStoredAsItsIndex_data()
    {
        QTest::addColumn<int>("stored");  // -1: none stored
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("taken");
        // With nothing stored the size is index 1, shown as "8", and OK hands back that 1.
        QTest::newRow("none stored, left as shown") << -1 << ""
                                                    << "8" << 1;
        QTest::newRow("24 chosen") << -1 << "24"
                                   << "8" << 9;
        // Choosing "7" gives index 0, which is a real choice and must not be taken for "none".
        QTest::newRow("7 chosen") << 5 << "7"
                                  << "12" << 0;
        // An index beyond the list selects nothing and is not lost.
        QTest::newRow("outside the list") << 12 << ""
                                          << "" << 12;
    }
    void sizeIsStoredAsItsIndex()
    {
        QFETCH(int, stored);
        QFETCH(QString, chosen);
        QFETCH(QString, shown);
        QFETCH(int, taken);
        TestApp t;
        // For -1 the key is left out of the settings altogether, so the default applies.
        if (stored >= 0) t.settings().writeInt(Keys::fontSize, stored);
        CPreferencesSheet sheet(LoadPreferences(t.app.preferences()), t.ui);
        QComboBox* sizes = sheet.formatPage()->sizeCombo();
        QCOMPARE(sizes->currentText(), shown);
        // An empty choice leaves the combo box alone. With 12 stored it has no current item, and
        // OK must still hand back the 12, not the box's own -1.
        if (!chosen.isEmpty()) sizes->setCurrentIndex(sizes->findText(chosen));
        clickOk(sheet);
        QCOMPARE(sheet.values().fontSize, taken);
    }

    void colourButtonShowsAndChoosesTheColour()
    {
        SheetFixture f;
        f.sheet.tabs()->setCurrentIndex(Format);
        ColorButton* button = f.sheet.formatPage()->colorButton();
        QCOMPARE(button->colour(), 7895160u);

        f.t.ui.colourAnswers = {std::nullopt, 255u};
        QTest::mouseClick(button, Qt::LeftButton);  // cancelled
        QCOMPARE(button->colour(), 7895160u);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(f.t.ui.colourRequests, QList<unsigned>({7895160u, 7895160u}));
        QCOMPARE(button->colour(), 255u);

        // 255 is pure red: a black frame around a red inside.
        button->clearFocus();
        const QImage image = button->grab().toImage();
        QCOMPARE(QColor(image.pixel(0, 0)), QColor(Qt::black));
        QCOMPARE(QColor(image.pixel(image.width() - 1, image.height() / 2)), QColor(Qt::black));
        QCOMPARE(QColor(image.pixel(image.width() / 2, image.height() / 2)), QColor(255, 0, 0));
        QCOMPARE(QColor(image.pixel(1, 1)), QColor(255, 0, 0));

        clickOk(f.sheet);
        QCOMPARE(f.sheet.values().chatColor, 255u);
    }

    // The desktop's chooser opens on the program's colour and answers in the
    // program's byte order (red in the low byte).
    void desktopColourChooserConvertsBothWays_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void desktopColourChooserConvertsBothWays()
    {
        QFETCH(bool, accept);
        // The real user interface is used here, since the conversion under test lies in its
        // chooseColour and a scripted answer would bypass it.
        WidgetsUi ui;
        QColor opened;
        auto* poll = new QTimer;
        poll->setInterval(5);
        connect(poll, &QTimer::timeout, poll, [&, poll] {
            auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
            // The timer keeps running until the chooser is the active modal window, so this simply
            // looks again 5 ms later.
            if (!dialog) return;
            poll->deleteLater();
            poll->stop();
            opened = dialog->currentColor();
            // Set in the Cancel row too, so that row shows a changed colour being dropped. The
            // opening colour has to be read before this overwrites it.
            dialog->setCurrentColor(QColor(0, 0, 255));
            if (accept) {
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
        poll->start();
        // The low byte FF is red, the next byte 80 is green and the third is blue, which gives
        // 255, 128, 0; read the other way round it would be 0, 128, 255. The pure blue chosen in
        // the dialog must come back as 0x00FF0000.
        const std::optional<unsigned> chosen = ui.chooseColour(nullptr, 0x000080FFu);
        QCOMPARE(opened, QColor(255, 128, 0));
        if (accept) {
            QVERIFY(chosen);
            QCOMPARE(*chosen, 0x00FF0000u);
        } else {
            QVERIFY(!chosen);
        }
    }

    void defaultsFillTheBuiltInServer()
    {
        SheetFixture f;
        f.sheet.tabs()->setCurrentIndex(Directory);
        DirectoryPage* page = f.sheet.directoryPage();
        typeInto(page->hostEdit(), QStringLiteral("dir.example.org"));
        typeInto(page->portEdit(), QStringLiteral("20000"));
        QTest::mouseClick(page->defaultsButton(), Qt::LeftButton);
        QCOMPARE(page->hostEdit()->text(), QString::fromLatin1(Defaults::DirectoryServer));
        QCOMPARE(page->portEdit()->text(), QStringLiteral("18236"));
        QVERIFY(f.sheet.isVisible());
        // Defaults merely fills the two edits. Neither key may exist in the settings yet, as the
        // sheet has not been accepted.
        QVERIFY(!f.t.settings().contains(Keys::directoryServerV2));
        QVERIFY(!f.t.settings().contains(Keys::directoryServerPortV2));
    }

    // The command itself: the modal sheet, then the writes, the view hint
    // and the directory renewals.
    void okStoresEverythingAndTellsTheViews()
    {
        TestApp t;
        int fontHints = 0;
        connect(t.app.document(), &CKibbitDoc::updated, this, [&](QObject*, const DocumentUpdate& update) {
            if (update.hint == Hint::ChatFonts) ++fontHints;
        });
        CDirectoryRequest* query = t.app.directory().queue().AddDirectoryRequest("bob", '?', 60, 5);
        query->SetLastSent(t.clock.seconds);
        query->SetRetriesLeft(0);

        whenSheetOpens([&](CPreferencesSheet& sheet) {
            typeInto(sheet.identityPage()->idEdit(), QStringLiteral("john smith"));
            typeInto(sheet.identityPage()->securityWordEdit(), QStringLiteral("my word"));
            sheet.tabs()->setCurrentIndex(ReceiveRequest);
            typeInto(sheet.receiveRequestPage()->pop3PasswordEdit(), QStringLiteral("pw"));
            typeInto(sheet.receiveRequestPage()->delayEdit(), QStringLiteral("30"));
            typeInto(sheet.receiveRequestPage()->smtpHostEdit(), QStringLiteral("smtp.example.org:587"));
            typeInto(sheet.receiveRequestPage()->smtpAccountEdit(), QStringLiteral("john"));
            typeInto(sheet.receiveRequestPage()->smtpPasswordEdit(), QStringLiteral("smtp-pw"));
            sheet.receiveRequestPage()->requireTlsBox()->click();
            sheet.tabs()->setCurrentIndex(Format);
            typeInto(sheet.formatPage()->tabWidthEdit(), QStringLiteral("1.1"));
            sheet.tabs()->setCurrentIndex(Directory);
            typeInto(sheet.directoryPage()->portEdit(), QStringLiteral("18237"));
            sheet.tabs()->setCurrentIndex(General);
            sheet.generalPage()->closeToTrayBox()->click();
            clickOk(sheet);
        });
        RunPreferences(nullptr, t.app.preferences(), t.ui);

        SettingsStore& s = t.settings();
        QCOMPARE(s.readText(Keys::EmailAddress), QStringLiteral("john_smith"));
        QCOMPARE(s.readText(Keys::SecurityWord), QStringLiteral("my_word"));
        QCOMPARE(s.readText(Keys::POP3Password), QStringLiteral("pw"));
        QCOMPARE(s.readText(Keys::SMTPServerName), QStringLiteral("smtp.example.org:587"));
        QCOMPARE(s.readText(Keys::SMTPAccount), QStringLiteral("john"));
        QCOMPARE(s.readText(Keys::SMTPPassword), QStringLiteral("smtp-pw"));
        QCOMPARE(s.readInt(Keys::SMTPStartTLS), 0);
        QCOMPARE(s.readInt(Keys::requireMailTLS), 1);
        QCOMPARE(s.readInt(Keys::tabWidth), 1584);
        QCOMPARE(s.readInt(Keys::directoryServerPortV2), 18237);
        QCOMPARE(s.readInt(Keys::closeToTray), 1);
        QCOMPARE(t.app.flags().requestDelay.load(), 30);
        QCOMPARE(fontHints, 1);
        QCOMPARE(query->GetRetriesLeft(), 5);
        s.sync();
        QVERIFY(!FileBytes(t.settingsFile()).contains("my_word"));
        QVERIFY(!FileBytes(t.settingsFile()).contains("smtp-pw"));
    }

    void onlyTheNickNameRenewsNothing()
    {
        TestApp t;
        // The same spent query as in okStoresEverythingAndTellsTheViews, this time to show that a
        // new nick name alone neither revives it nor queues another request.
        CDirectoryRequest* query = t.app.directory().queue().AddDirectoryRequest("bob", '?', 60, 5);
        query->SetLastSent(t.clock.seconds);
        query->SetRetriesLeft(0);
        whenSheetOpens([&](CPreferencesSheet& sheet) {
            typeInto(sheet.identityPage()->nickNameEdit(), QStringLiteral("Bobby"));
            clickOk(sheet);
        });
        RunPreferences(nullptr, t.app.preferences(), t.ui);
        QCOMPARE(t.settings().readText(Keys::NickName), QStringLiteral("Bobby"));
        QCOMPARE(t.app.directory().queue().count(), 1);
        QCOMPARE(query->GetRetriesLeft(), 0);
        QCOMPARE(query->GetLastSent(), t.clock.seconds);
    }

    void cancelChangesNothing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("typed values") << "type";
        QTest::newRow("after a colour pick") << "colour";
        QTest::newRow("after Defaults") << "defaults";
    }
    void cancelChangesNothing()
    {
        QFETCH(QString, action);
        TestApp t;
        // Server and port differ from the built-in ones, so a press on Defaults that reached the
        // settings would change the file.
        t.settings().writeText(Keys::directoryServerV2, QStringLiteral("dir.example.org"));
        t.settings().writeInt(Keys::directoryServerPortV2, 20000);
        // Written out first, so that the bytes kept for comparison already hold the two values
        // above.
        t.settings().sync();
        const QByteArray file = FileBytes(t.settingsFile());
        int hints = 0;
        connect(t.app.document(), &CKibbitDoc::updated, this, [&](QObject*, const DocumentUpdate&) { ++hints; });
        t.ui.colourAnswers = {255u};

        whenSheetOpens([&](CPreferencesSheet& sheet) {
            if (action == QLatin1String("type")) {
                typeInto(sheet.identityPage()->idEdit(), QStringLiteral("someone"));
                sheet.tabs()->setCurrentIndex(ReceiveRequest);
                typeInto(sheet.receiveRequestPage()->delayEdit(), QStringLiteral("99"));
            } else if (action == QLatin1String("colour")) {
                sheet.tabs()->setCurrentIndex(Format);
                QTest::mouseClick(sheet.formatPage()->colorButton(), Qt::LeftButton);
                // The pick does reach the button, so the unchanged chatColor flag at the end shows
                // that Cancel dropped it, not that nothing was picked.
                QCOMPARE(sheet.formatPage()->colorButton()->colour(), 255u);
            } else {
                sheet.tabs()->setCurrentIndex(Directory);
                QTest::mouseClick(sheet.directoryPage()->defaultsButton(), Qt::LeftButton);
                QCOMPARE(sheet.directoryPage()->portEdit()->text(), QStringLiteral("18236"));
            }
            QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
        });
        RunPreferences(nullptr, t.app.preferences(), t.ui);

        // Pushes out any write still pending; without it a stray change could be missed by the
        // comparison with the file.
        t.settings().sync();
        QCOMPARE(FileBytes(t.settingsFile()), file);
        QCOMPARE(t.app.flags().chatColor.load(), 7895160u);
        QCOMPARE(t.app.flags().requestDelay.load(), 20);
        // Unlike the OK test this counts updates of any kind, so a cancelled sheet must leave the
        // document entirely quiet.
        QCOMPARE(hints, 0);
    }
};

// Supplies main() with an application object. The moc output is included after it because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestPreferencesSheet)
#include "test_preferences_sheet.moc"
