#include "prefs/widgets/GeneralPage.h"

#include "prefs/PreferencesValues.h"
#include "prefs/PrefsTexts.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

GeneralPage::GeneralPage(QWidget* parent)
    : PreferencesPage(parent)
    , m_closeToTray(new QCheckBox(PrefsText::CloseToTrayLabel))
{
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(m_closeToTray);
    outer->addWidget(helpLabel(PrefsText::CloseToTrayHelp));
    outer->addStretch();
}

void GeneralPage::fill(const PreferencesValues& values) { m_closeToTray->setChecked(values.closeToTray); }

std::optional<PreferencesPage::Failure> GeneralPage::take(PreferencesValues& values) const
{
    values.closeToTray = m_closeToTray->isChecked();
    return std::nullopt;
}
