#pragma once

#include "prefs/widgets/PreferencesPage.h"

class MessageBoxUi;

class QCheckBox;
class QLineEdit;

// The mail servers and mailbox used for chat requests sent by e-mail, and the
// automatic mailbox check: "Receive Requests" (POP3) and "Send Requests"
// (SMTP, with its optional log-on and STARTTLS).
class CReceiveRequestPage : public PreferencesPage
{
    Q_OBJECT
public:
    // boxes: where the page's note about mailed requests is shown.
    explicit CReceiveRequestPage(MessageBoxUi& boxes, QWidget* parent = nullptr);

    void fill(const PreferencesValues& values) override;
    std::optional<Failure> take(PreferencesValues& values) const override;
    // Explains the page every time it comes to the front.
    void activated() override;

    QLineEdit* pop3AccountEdit() const { return m_pop3Account; }
    QLineEdit* pop3HostEdit() const { return m_pop3Host; }
    QLineEdit* pop3PasswordEdit() const { return m_pop3Password; }
    QLineEdit* delayEdit() const { return m_delay; }
    QCheckBox* autoCheckBox() const { return m_autoCheck; }
    QLineEdit* smtpHostEdit() const { return m_smtpHost; }
    QLineEdit* smtpAccountEdit() const { return m_smtpAccount; }
    QLineEdit* smtpPasswordEdit() const { return m_smtpPassword; }
    QCheckBox* startTlsBox() const { return m_startTls; }
    QCheckBox* requireTlsBox() const { return m_requireTls; }

private:
    QLineEdit* m_pop3Account;
    QLineEdit* m_pop3Host;
    QLineEdit* m_pop3Password;
    QLineEdit* m_delay;
    QCheckBox* m_autoCheck;
    QLineEdit* m_smtpHost;
    QLineEdit* m_smtpAccount;
    QLineEdit* m_smtpPassword;
    QCheckBox* m_startTls;
    QCheckBox* m_requireTls;
    MessageBoxUi& m_boxes;
};
