#include "prefs/widgets/PreferencesSheet.h"

#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/widgets/Modal.h"
#include "prefs/PrefsTexts.h"
#include "prefs/PrefsUi.h"
#include "prefs/widgets/DirectoryPage.h"
#include "prefs/widgets/FormatPage.h"
#include "prefs/widgets/GeneralPage.h"
#include "prefs/widgets/IdentityPage.h"
#include "prefs/widgets/ReceiveRequestPage.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

CPreferencesSheet::CPreferencesSheet(const PreferencesValues& values, PrefsUi& ui, QWidget* parent)
    : QDialog(parent)
    , m_ui(ui)
    , m_values(values)
    , m_tabs(new QTabWidget)
    , m_identity(new CIdentityPage)
    , m_receiveRequest(new CReceiveRequestPage(ui))
    , m_format(new CFormatPage(ui))
    , m_directory(new DirectoryPage)
    , m_general(new GeneralPage)
{
    setWindowTitle(PrefsText::Caption);
    m_tabs->addTab(m_identity, PrefsText::IdentityTab);
    m_tabs->addTab(m_receiveRequest, PrefsText::ReceiveRequestTab);
    m_tabs->addTab(m_format, PrefsText::FormatTab);
    m_tabs->addTab(m_directory, PrefsText::DirectoryTab);
    m_tabs->addTab(m_general, PrefsText::PreferencesTab);
    for (int i = 0; i < m_tabs->count(); ++i) page(i)->fill(values);
    m_tabs->setCurrentIndex(0);
    connect(m_tabs, &QTabWidget::currentChanged, this, &CPreferencesSheet::pageChanged);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_cancel = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPreferencesSheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPreferencesSheet::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
}

PreferencesPage* CPreferencesSheet::page(int index) const
{
    return static_cast<PreferencesPage*>(m_tabs->widget(index));
}

void CPreferencesSheet::pageChanged(int index)
{
    if (m_reverting || index == m_current) return;
    // The page being left must pass before another one comes to the front.
    PreferencesValues scratch = m_values;
    if (const auto failure = page(m_current)->take(scratch)) {
        m_reverting = true;
        m_tabs->setCurrentIndex(m_current);
        m_reverting = false;
        showFailure(*failure);
        return;
    }
    m_current = index;
    // The sheet took its height from the first page; a page with more wrapped
    // help lines at this width would have them squeezed over one another.
    if (const int needed = layout()->totalHeightForWidth(width()); needed > height()) resize(width(), needed);
    page(index)->activated();
}

void CPreferencesSheet::accept()
{
    // The page in front first, so a fault there keeps the user where they are.
    PreferencesValues taken = m_values;
    if (const auto failure = page(m_current)->take(taken)) {
        showFailure(*failure);
        return;
    }
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (const auto failure = page(i)->take(taken)) {
            // Changing the tab runs pageChanged() and with it activated() of page i, which may
            // show a message; the sheet can be gone when that ends. With a bad delay on tab 1, the
            // page's note comes first and the failure after it.
            QPointer<CPreferencesSheet> self(this);
            m_tabs->setCurrentIndex(i);
            if (self) showFailure(*failure);
            return;
        }
    }
    // Set before the base accept(), whose accepted signal makes RunPreferences() read values().
    m_values = taken;
    QDialog::accept();
}

void CPreferencesSheet::showFailure(const PreferencesPage::Failure& failure)
{
    QPointer<QWidget> control(failure.control);
    m_ui.messageBox(this, failure.message, Text::Parlino, Mb::Ok | Mb::IconExclamation);
    if (!control) return;  // the sheet went away while the message was shown
    control->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(control.data())) edit->selectAll();
}

void RunPreferences(QWidget* parent, const PreferencesContext& context, PrefsUi& ui)
{
    const PreferencesValues before = LoadPreferences(context);
    auto* sheet = new CPreferencesSheet(before, ui, parent);
    PreferencesValues edited;
    // Copied while the sheet still exists, so it is not touched after RunModal(). On Cancel the
    // signal is not sent and nothing is applied.
    QObject::connect(sheet, &QDialog::accepted, sheet, [&] { edited = sheet->values(); });
    if (RunModal(sheet) != QDialog::Accepted) return;
    ApplyPreferences(context, before, edited);
}
