#include "alerts/widgets/SendAlertDlg.h"

#include "alerts/AlertProtocol.h"
#include "alerts/AlertTexts.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// Any nonzero stored choice becomes 1, to all. The boxes object is kept by reference and must
// outlive the dialog.
CSendAlertDlg::CSendAlertDlg(const AlertsUi::SendAlertEntry& entry, MessageBoxUi& boxes, QWidget* parent)
    : QDialog(parent)
    , m_entry(entry)
    , m_boxes(boxes)
    , m_choice(entry.choice ? 1 : 0)
{
    setWindowTitle(AlertText::SendAlertTitle);

    m_text = new QPlainTextEdit;
    m_text->setObjectName(QStringLiteral("alertText"));
    // Tab leaves the text for the buttons; Enter stays in it as a new line.
    m_text->setTabChangesFocus(true);
    m_text->setMinimumSize(320, 120);

    m_ok = new QPushButton(AlertText::Ok);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_cancel = new QPushButton(AlertText::Cancel);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter could then press one
    // from outside the text.
    for (QPushButton* b : {m_ok, m_cancel}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(m_ok, &QPushButton::clicked, this, &CSendAlertDlg::OnOK);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_toSelected = new QRadioButton(AlertText::SendToSelected);
    m_toSelected->setObjectName(QStringLiteral("sendToSelected"));
    m_toAll = new QRadioButton(AlertText::SendToAll);
    m_toAll->setObjectName(QStringLiteral("sendToAll"));
    // Connected to clicked, which setChecked() does not emit. With a stored 0 and nobody selected,
    // the code below checks the other button, yet m_choice stays 0: OK then yields choice 0 with
    // sendToAll true.
    connect(m_toSelected, &QRadioButton::clicked, this, [this] { m_choice = 0; });
    connect(m_toAll, &QRadioButton::clicked, this, [this] { m_choice = 1; });

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(m_text, 1);
    top->addLayout(buttons);
    auto* radios = new QHBoxLayout;
    radios->addWidget(m_toSelected);
    radios->addWidget(m_toAll);
    radios->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(radios);

    (m_choice == 1 ? m_toAll : m_toSelected)->setChecked(true);
    if (!entry.anySelected) {
        // Forced, not chosen: the stored choice stays as it was.
        m_toAll->setChecked(true);
        m_toSelected->setChecked(false);
        m_toSelected->setEnabled(false);
    }
    // Runs after the layouts have put the widgets into this dialog, since setTabOrder needs both
    // in one window.
    setTabOrder(m_text, m_ok);
    setTabOrder(m_ok, m_cancel);
    setTabOrder(m_cancel, m_toSelected);
    setTabOrder(m_toSelected, m_toAll);
    m_text->setFocus();
}

void CSendAlertDlg::OnOK()
{
    const QString text = m_text->toPlainText();
    // The limit counts bytes as sent, not characters; a text of exactly MaxText still passes. A
    // longer one leaves the dialog open with the text intact, ready to be shortened.
    const qsizetype size = AlertProtocol::WireSize(text);
    if (size > AlertProtocol::MaxText) {
        m_boxes.messageBox(this, AlertText::TooLong.arg(AlertProtocol::MaxText).arg(size), Text::Parlino,
                           Mb::Ok | Mb::IconExclamation);
        m_text->setFocus();
        return;
    }
    m_entry.choice = m_choice;
    m_entry.sendToAll = m_toAll->isChecked();
    m_entry.text = text;
    // Comes last, so that whoever learns of the acceptance finds the entry complete.
    accept();
}
