#include "contacts/widgets/PersonDlg.h"

#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/widgets/ColorButton.h"
#include "base/widgets/ColorRef.h"
#include "base/widgets/Modal.h"
#include "contacts/Chatter.h"
#include "contacts/ContactTexts.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

// ---------------------------------------------------------------- swatch

// ---------------------------------------------------------------- dialog

CPersonDlg::CPersonDlg(QWidget* owner, Mode mode, CChatter* person, MessageBoxUi& boxes, std::function<void()> beep)
    : QDialog(owner)
    , m_mode(mode)
    , m_boxes(boxes)
    , m_beep(std::move(beep))
    , m_person(mode == Mode::Edit ? person : nullptr)
{
    if (m_mode == Mode::Edit && !m_person) m_mode = Mode::Add;
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    m_idEdit = new QLineEdit(this);
    m_idEdit->setObjectName(QStringLiteral("idEdit"));
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QStringLiteral("nameEdit"));
    m_colorButton = new ColorButton(this);
    m_colorButton->setObjectName(QStringLiteral("colorButton"));
    m_okButton = new QPushButton(ContactText::Ok, this);
    m_okButton->setDefault(true);
    m_cancelButton = new QPushButton(ContactText::Cancel, this);

    auto* idLabel = new QLabel(ContactText::IdLabel, this);
    idLabel->setBuddy(m_idEdit);
    auto* nameLabel = new QLabel(ContactText::NameLabel, this);
    nameLabel->setBuddy(m_nameEdit);
    auto* colorLabel = new QLabel(ContactText::ColorLabel, this);
    colorLabel->setBuddy(m_colorButton);

    auto* fields = new QVBoxLayout;
    fields->addWidget(idLabel);
    fields->addWidget(m_idEdit);
    fields->addSpacing(6);
    fields->addWidget(nameLabel);
    fields->addWidget(m_nameEdit);
    fields->addSpacing(6);
    auto* colorRow = new QHBoxLayout;
    colorRow->addWidget(colorLabel);
    colorRow->addStretch(1);
    colorRow->addWidget(m_colorButton);
    fields->addLayout(colorRow);
    fields->addStretch(1);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch(1);

    auto* top = new QHBoxLayout(this);
    top->addLayout(fields, 1);
    top->addLayout(buttons);
    m_idEdit->setMinimumWidth(200);

    setTabOrder(m_idEdit, m_nameEdit);
    setTabOrder(m_nameEdit, m_colorButton);
    setTabOrder(m_colorButton, m_okButton);
    setTabOrder(m_okButton, m_cancelButton);

    connect(m_okButton, &QPushButton::clicked, this, &CPersonDlg::accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &CPersonDlg::reject);
    connect(m_colorButton, &QAbstractButton::clicked, this, &CPersonDlg::OnColorButton);

    switch (m_mode) {
    case Mode::ChatWith:
        setWindowTitle(ContactText::ChatWithCaption);
        break;
    case Mode::Edit:
        setWindowTitle(ContactText::EditPersonCaption);
        m_nameEdit->setText(m_person->GetName());
        m_idEdit->setText(m_person->GetId());
        m_colour = m_person->GetColor();
        break;
    case Mode::Add:
        setWindowTitle(ContactText::AddPersonCaption);
        break;
    }
    m_colorButton->setColour(m_colour);
    m_idEdit->setFocus();
}

void CPersonDlg::accept()
{
    m_id = m_idEdit->text();
    m_name = m_nameEdit->text();
    if (m_id.contains(QLatin1Char(' '))) {
        m_idEdit->setFocus();
        m_boxes.messageBox(this, ContactText::NoSpacesAllowed, Text::Parlino, Mb::Ok | Mb::IconExclamation);
        return;
    }
    if (m_id.isEmpty()) {
        if (m_beep) m_beep();
        return;
    }
    // Without a list name, a mail-address ID names the person by its local part.
    if (m_name.isEmpty()) {
        const qsizetype at = m_id.indexOf(QLatin1Char('@'));
        if (at >= 0) m_name = m_id.left(at);
    }
    if (m_name.isEmpty()) m_name = ContactText::UnnamedPerson;
    if (m_mode == Mode::Edit) {
        m_person->SetName(m_name);
        m_person->SetId(m_id);
        m_person->SetColor(m_colour);
    }
    QDialog::accept();
}

void CPersonDlg::OnColorButton()
{
    auto* chooser = new QColorDialog(ColorFromRef(m_colour), this);
    // colorSelected is emitted only when the user confirms a colour, so cancelling the chooser
    // keeps m_colour. The person's own colour waits for accept.
    connect(chooser, &QColorDialog::colorSelected, this, [this](const QColor& colour) {
        m_colour = RefFromColor(colour);
        m_colorButton->setColour(m_colour);
    });
    // The chooser may go with this dialog (end of session); nothing here runs after it.
    RunModal(chooser);
}
