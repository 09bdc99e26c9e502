#include "prefs/widgets/IdentityPage.h"

#include "prefs/PreferencesValues.h"
#include "prefs/PrefsTexts.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

CIdentityPage::CIdentityPage(QWidget* parent)
    : PreferencesPage(parent)
    , m_id(new QLineEdit)
    , m_nickName(new QLineEdit)
    , m_securityWord(new QLineEdit)
{
    m_securityWord->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout(this);
    form->addRow(PrefsText::IdLabel, m_id);
    form->addRow(QString(), helpLabel(PrefsText::IdHelp));
    form->addRow(PrefsText::NickNameLabel, m_nickName);
    form->addRow(QString(), helpLabel(PrefsText::NickNameHelp));
    form->addRow(PrefsText::SecurityWordLabel, m_securityWord);
    form->addRow(QString(), helpLabel(PrefsText::SecurityWordHelp));
}

void CIdentityPage::fill(const PreferencesValues& values)
{
    m_id->setText(values.id);
    m_nickName->setText(values.nickName);
    m_securityWord->setText(values.securityWord);
}

std::optional<PreferencesPage::Failure> CIdentityPage::take(PreferencesValues& values) const
{
    values.id = m_id->text();
    values.nickName = m_nickName->text();
    values.securityWord = m_securityWord->text();
    return std::nullopt;
}
