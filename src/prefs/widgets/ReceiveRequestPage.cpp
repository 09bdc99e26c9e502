#include "prefs/widgets/ReceiveRequestPage.h"

#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/ui/Notices.h"
#include "prefs/PreferencesValues.h"
#include "prefs/PrefsTexts.h"
#include "prefs/PrefsValidation.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CReceiveRequestPage::CReceiveRequestPage(MessageBoxUi& boxes, QWidget* parent)
    : PreferencesPage(parent)
    , m_pop3Account(new QLineEdit)
    , m_pop3Host(new QLineEdit)
    , m_pop3Password(new QLineEdit)
    , m_delay(new QLineEdit)
    , m_autoCheck(new QCheckBox(PrefsText::AutoCheckLabel))
    , m_smtpHost(new QLineEdit)
    , m_smtpAccount(new QLineEdit)
    , m_smtpPassword(new QLineEdit)
    , m_startTls(new QCheckBox(PrefsText::StartTlsLabel))
    , m_requireTls(new QCheckBox(PrefsText::RequireTlsLabel))
    , m_boxes(boxes)
{
    m_pop3Password->setEchoMode(QLineEdit::Password);
    m_smtpPassword->setEchoMode(QLineEdit::Password);
    m_delay->setMaximumWidth(m_delay->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);

    auto* outer = new QVBoxLayout(this);
    auto* note = new QLabel(PrefsText::MailNote);
    note->setTextFormat(Qt::PlainText);
    note->setAlignment(Qt::AlignHCenter);
    outer->addWidget(note);

    auto* receive = new QGroupBox(PrefsText::ReceiveGroup);
    auto* receiveLayout = new QVBoxLayout(receive);
    auto* form = new QFormLayout;
    form->addRow(PrefsText::Pop3AccountLabel, m_pop3Account);
    form->addRow(QString(), helpLabel(PrefsText::Pop3AccountHelp));
    form->addRow(PrefsText::Pop3HostLabel, m_pop3Host);
    form->addRow(QString(), helpLabel(PrefsText::Pop3HostHelp));
    form->addRow(PrefsText::Pop3PasswordLabel, m_pop3Password);
    form->addRow(QString(), helpLabel(PrefsText::Pop3PasswordHelp));
    receiveLayout->addLayout(form);
    auto* loop = new QHBoxLayout;
    loop->addWidget(m_autoCheck);
    loop->addWidget(m_delay);
    loop->addWidget(new QLabel(PrefsText::SecondsLabel));
    loop->addStretch();
    receiveLayout->addLayout(loop);
    outer->addWidget(receive);

    auto* send = new QGroupBox(PrefsText::SendGroup);
    auto* sendForm = new QFormLayout(send);
    sendForm->addRow(PrefsText::SmtpHostLabel, m_smtpHost);
    sendForm->addRow(QString(), helpLabel(PrefsText::SmtpHostHelp));
    sendForm->addRow(PrefsText::SmtpAccountLabel, m_smtpAccount);
    sendForm->addRow(PrefsText::SmtpPasswordLabel, m_smtpPassword);
    sendForm->addRow(QString(), helpLabel(PrefsText::SmtpAccountHelp));
    sendForm->addRow(QString(), m_startTls);
    sendForm->addRow(QString(), helpLabel(PrefsText::StartTlsHelp));
    outer->addWidget(send);

    outer->addWidget(helpLabel(PrefsText::MailHostsHelp));
    outer->addWidget(m_requireTls);
    outer->addWidget(helpLabel(PrefsText::RequireTlsHelp));
    outer->addStretch();
}

void CReceiveRequestPage::fill(const PreferencesValues& values)
{
    m_pop3Account->setText(values.pop3Account);
    m_pop3Host->setText(values.pop3Host);
    m_pop3Password->setText(values.pop3Password);
    m_delay->setText(QString::number(values.requestDelay));
    m_autoCheck->setChecked(values.requestLoop);
    m_smtpHost->setText(values.smtpHost);
    m_smtpAccount->setText(values.smtpAccount);
    m_smtpPassword->setText(values.smtpPassword);
    m_startTls->setChecked(values.smtpStartTls);
    m_requireTls->setChecked(values.requireMailTls);
}

std::optional<PreferencesPage::Failure> CReceiveRequestPage::take(PreferencesValues& values) const
{
    values.pop3Account = m_pop3Account->text();
    values.pop3Host = m_pop3Host->text();
    values.pop3Password = m_pop3Password->text();
    const FieldValue<int> delay =
        CheckPositiveInteger(m_delay->text(), PrefsBounds::MinRequestDelay, PrefsBounds::MaxRequestDelay);
    if (!delay.ok()) return Failure{m_delay, delay.message};
    values.requestDelay = *delay.value;
    values.requestLoop = m_autoCheck->isChecked();
    values.smtpHost = m_smtpHost->text();
    values.smtpAccount = m_smtpAccount->text();
    values.smtpPassword = m_smtpPassword->text();
    values.smtpStartTls = m_startTls->isChecked();
    values.requireMailTls = m_requireTls->isChecked();
    return std::nullopt;
}

void CReceiveRequestPage::activated()
{
    m_boxes.messageBox(nullptr, PrefsText::EmailRequestsInfo, Text::Parlino, Mb::Ok);
}
