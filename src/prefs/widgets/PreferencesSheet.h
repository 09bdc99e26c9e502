#pragma once

#include "prefs/PreferencesValues.h"
#include "prefs/widgets/PreferencesPage.h"

#include <QDialog>

class CFormatPage;
class GeneralPage;
class PrefsUi;
class CIdentityPage;
class CReceiveRequestPage;
class DirectoryPage;
class QPushButton;
class QTabWidget;

// The Preferences sheet: five pages on tabs (the last, "Preferences", is ours:
// how the program runs on the desktop), OK and Cancel. A page that is
// left, and every page on OK, must pass its checks; the sheet then stays on
// that page with the focus on the field at fault. Values typed on one page
// survive switching to another.
class CPreferencesSheet : public QDialog
{
    Q_OBJECT
public:
    CPreferencesSheet(const PreferencesValues& values, PrefsUi& ui, QWidget* parent = nullptr);

    // Every page's values; meaningful once the sheet was accepted.
    const PreferencesValues& values() const { return m_values; }

    QTabWidget* tabs() const { return m_tabs; }
    CIdentityPage* identityPage() const { return m_identity; }
    CReceiveRequestPage* receiveRequestPage() const { return m_receiveRequest; }
    CFormatPage* formatPage() const { return m_format; }
    DirectoryPage* directoryPage() const { return m_directory; }
    GeneralPage* generalPage() const { return m_general; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

    void accept() override;

private:
    PreferencesPage* page(int index) const;
    void pageChanged(int index);
    void showFailure(const PreferencesPage::Failure& failure);

    PrefsUi& m_ui;
    PreferencesValues m_values;
    QTabWidget* m_tabs;
    CIdentityPage* m_identity;
    CReceiveRequestPage* m_receiveRequest;
    CFormatPage* m_format;
    DirectoryPage* m_directory;
    GeneralPage* m_general;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    int m_current = 0;
    bool m_reverting = false;
};

// The Preferences command (Ctrl+P): fills the sheet from the settings, runs it
// modally over parent, and on OK stores everything and renews what depends on it.
void RunPreferences(QWidget* parent, const PreferencesContext& context, PrefsUi& ui);
