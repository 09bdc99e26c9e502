#pragma once

#include "prefs/widgets/PreferencesPage.h"

class QLineEdit;

// Who the user is: the Parlino ID, the nick name and the security word.
class CIdentityPage : public PreferencesPage
{
    Q_OBJECT
public:
    explicit CIdentityPage(QWidget* parent = nullptr);

    void fill(const PreferencesValues& values) override;
    std::optional<Failure> take(PreferencesValues& values) const override;

    QLineEdit* idEdit() const { return m_id; }
    QLineEdit* nickNameEdit() const { return m_nickName; }
    QLineEdit* securityWordEdit() const { return m_securityWord; }

private:
    QLineEdit* m_id;
    QLineEdit* m_nickName;
    QLineEdit* m_securityWord;
};
