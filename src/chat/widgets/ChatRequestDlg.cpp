#include "chat/widgets/ChatRequestDlg.h"

#include "base/widgets/PeerTextWidgets.h"
#include "base/widgets/PlainLabel.h"
#include "security/SecurityTexts.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CChatRequestDlg::CChatRequestDlg(CChatRequest* request, ContactBook* contacts, QWidget* parent)
    : QDialog(parent)
    , m_request(request)
    , m_contacts(contacts)
{
    setWindowTitle(QStringLiteral("Chat Request!"));
    if (m_request) m_request->SetDialog(this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PlainLabel(QStringLiteral("You have received a request to chat from:")));
    auto* fields = new QGridLayout;
    // Who asks, as the asker (or a mail) put it: names of any length leave
    // the dialog as wide as short ones.
    fields->addWidget(new ElidedLabel(m_request ? m_request->GetId() : QString(), "id"), 0, 0, 1, 2);
    fields->addWidget(PlainLabel(QStringLiteral("Nick Name:")), 1, 0);
    fields->addWidget(new ElidedLabel(m_request ? m_request->GetNickName() : QString(), "nickName"), 1, 1);
    fields->addWidget(PlainLabel(QStringLiteral("IP:")), 2, 0);
    fields->addWidget(new ElidedLabel(m_request ? m_request->GetAddress() : QString(), "address"), 2, 1);
    // Whether the request came encrypted, in words (nothing with encryption off).
    if (m_request && !m_request->security().isEmpty()) {
        fields->addWidget(PlainLabel(SecurityText::StateLabel), 3, 0);
        fields->addWidget(new ElidedLabel(m_request->security(), "security"), 3, 1);
    }
    fields->setColumnStretch(1, 1);
    layout->addLayout(fields);
    layout->addWidget(PlainLabel(QStringLiteral("Would you like to chat with this person now?")));

    m_addToList = new QCheckBox(QStringLiteral("Add this person to the current list"));
    m_addToList->setObjectName(QStringLiteral("addToList"));
    layout->addWidget(m_addToList);

    struct Button {
        ChatRequestAnswer answer;
        const char* text;
        const char* name;
    };
    const Button buttons[] = {
        {ChatRequestAnswer::Yes, "Yes", "yes"},
        {ChatRequestAnswer::YesPrivately, "Yes, Privately", "yesPrivately"},
        {ChatRequestAnswer::No, "No", "no"},
        {ChatRequestAnswer::NoSendRegrets, "No, Send Regrets", "noSendRegrets"},
    };
    auto* row = new QHBoxLayout;
    for (const Button& b : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(b.text));
        button->setObjectName(QLatin1String(b.name));
        const ChatRequestAnswer a = b.answer;
        connect(button, &QPushButton::clicked, this, [this, a] { answer(a); });
        m_buttons[static_cast<int>(a)] = button;
        row->addWidget(button);
    }
    m_buttons[static_cast<int>(ChatRequestAnswer::Yes)]->setDefault(true);
    layout->addLayout(row);

    if (m_request) ResetChatRequestAnswer(*m_request);
    m_addToList->setEnabled(m_request && CanAddRequesterToList(*m_request, m_contacts));
}

CChatRequestDlg::~CChatRequestDlg()
{
    // Without this the request's destructor would later call a dialog that no longer exists.
    if (m_request) m_request->SetDialog(nullptr);
}

QPushButton* CChatRequestDlg::answerButton(ChatRequestAnswer answer) const
{
    return m_buttons[static_cast<int>(answer)];
}

void CChatRequestDlg::requestDestroyed()
{
    // Cleared before the loop ends, so neither a late answer() nor the destructor reaches the
    // request that is being destroyed.
    m_request = nullptr;
    done(3);
}

// Replaces QDialog's own reject, which would close with 0 and record nothing in the request.
void CChatRequestDlg::reject() { answer(ChatRequestAnswer::No); }

void CChatRequestDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Above other programs: someone is waiting for an answer.
    raise();
    activateWindow();
}

void CChatRequestDlg::answer(ChatRequestAnswer a)
{
    if (!m_request) {
        done(3);
        return;
    }
    // A tick counts only while the box is enabled. The answer is written to the request before
    // done() lets the caller go on.
    done(RecordChatRequestAnswer(*m_request, a, m_addToList->isEnabled() && m_addToList->isChecked(), m_contacts));
}
