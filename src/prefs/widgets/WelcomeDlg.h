#pragma once

#include "base/settings/UserIdentity.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

// The first-run dialog: asks a new user for a Parlino ID, a nick name and a
// security word. It has a title bar but no close box; "Done" accepts, the
// Escape key leaves it without storing anything (the caller stores).
class CWelcomeDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CWelcomeDlg(QWidget* parent = nullptr);

    void setIdentity(const UserIdentity::Values& identity);
    UserIdentity::Values identity() const;

    QLineEdit* idEdit() const { return m_id; }
    QLineEdit* nickNameEdit() const { return m_nickName; }
    QLineEdit* securityWordEdit() const { return m_securityWord; }
    QPushButton* doneButton() const { return m_done; }

private:
    QLineEdit* m_id = nullptr;
    QLineEdit* m_nickName = nullptr;
    QLineEdit* m_securityWord = nullptr;
    QPushButton* m_done = nullptr;
};

// Shows the dialog modally, with no owner, filled from identity. True after
// "Done", with identity holding the three texts as typed; false otherwise.
bool RunWelcomeDialog(UserIdentity::Values& identity);
