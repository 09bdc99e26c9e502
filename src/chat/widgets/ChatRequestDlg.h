#pragma once

#include "chat/ChatRequestAnswer.h"
#include "chat/PeerInfo.h"

#include <QDialog>

class ContactBook;
class QCheckBox;
class QLabel;
class QPushButton;

// "Chat Request!": who asks for a chat, four answers and "Add this person to
// the current list". The answer is recorded in the request; exec() returns 1
// (Yes, "Yes, Privately"), 2 (No, "No, Send Regrets", Escape, the close box)
// or 3 when the request is destroyed while the dialog is open, after which
// the dialog never touches it again.
class CChatRequestDlg : public QDialog, public RequestDialogLink
{
    Q_OBJECT
public:
    // contacts: the list "Add this person to the current list" adds to (null: not offered).
    CChatRequestDlg(CChatRequest* request, ContactBook* contacts, QWidget* parent = nullptr);
    ~CChatRequestDlg() override;

    void requestDestroyed() override;
    // Escape and the close box: the "No" answer.
    void reject() override;

    CChatRequest* request() const { return m_request; }
    QPushButton* answerButton(ChatRequestAnswer answer) const;
    QCheckBox* addToListBox() const { return m_addToList; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void answer(ChatRequestAnswer answer);

    CChatRequest* m_request;
    ContactBook* m_contacts;
    QPushButton* m_buttons[4] = {};
    QCheckBox* m_addToList = nullptr;
};
