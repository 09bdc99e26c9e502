/*
 * Asks a new user for the three identity texts in one window and hands them back to the caller.
 * RunWelcomeDialog() fills the fields from identity, runs the dialog and lets the accepted signal
 * copy the texts back, so identity changes only after Done. The constructor builds the whole
 * window from the fixed texts below. The dialog stores nothing and checks nothing, so empty fields
 * are accepted too.
 */
#include "prefs/widgets/WelcomeDlg.h"

#include "base/widgets/Modal.h"
#include "base/widgets/Pictures.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The texts are built once at program start and serve every instance of the dialog.
const QString kCaption = QStringLiteral("Welcome to Parlino! - The new generation of internet chat");
const QString kChooseId =
    QStringLiteral("Before you can begin to contact other people using Parlino, we need you to choose a Parlino ID.");
const QString kAboutId = QStringLiteral(
    "Your Parlino ID is the personal identifier that you give to other people that allows them to locate you "
    "when you are online and running Parlino.");
const QString kEmailAsId = QStringLiteral(
    "Most people use their email address as their Parlino ID because it is already guaranteed to be unique. "
    "If you wish, any unique identifier will do. You can always change your ID by going to the Identity "
    "section of the Preferences dialog.");
const QString kTypeId = QStringLiteral("Type your new Parlino ID here:");
const QString kChooseNick = QStringLiteral(
    "Please choose a nick name. This name will appear to people chatting with you along side of your chat. "
    "Your first name would be fine.");
const QString kTypeNick = QStringLiteral("Type your nick name here:");
const QString kChooseWord =
    QStringLiteral("Please choose a security word. This is a word or phrase that only you know. DO NOT give this "
                   "information to other people. The security word is used by Directory Services to validate your "
                   "Parlino ID.");
const QString kTypeWord = QStringLiteral("Type your security word here:");
// The line break splits this paragraph in two; word wrap acts within each part.
const QString kReady = QStringLiteral(
    "You are now ready to begin using Parlino!\nA good way to get going is to start adding your friends to "
    "your address list. To do this, choose Add Person from the Chat menu.");
const QString kDone = QStringLiteral("Done");

// Used both for drawing the emblem and for the fixed size of its label, so the two stay equal.
constexpr int kPictureSize = 96;

// Wrapped text takes the width its layout gives it; top alignment keeps a short text from floating
// in the middle of a taller cell.
QLabel* paragraph(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

CWelcomeDlg::CWelcomeDlg(QWidget* parent)
    // A title bar without close box or system menu: the dialog ends with "Done" or Escape.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(kCaption);

    auto* picture = new QLabel(this);
    picture->setPixmap(QPixmap::fromImage(ParlinoEmblem(kPictureSize)));
    picture->setFixedSize(kPictureSize, kPictureSize);

    auto* intro = new QVBoxLayout;
    intro->addWidget(paragraph(kChooseId, this));
    intro->addWidget(paragraph(kAboutId, this));
    intro->addWidget(paragraph(kEmailAsId, this));
    intro->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addSpacing(6);
    top->addLayout(intro, 1);

    m_id = new QLineEdit(this);
    m_id->setObjectName(QStringLiteral("id"));
    m_nickName = new QLineEdit(this);
    m_nickName->setObjectName(QStringLiteral("nickName"));
    m_securityWord = new QLineEdit(this);
    m_securityWord->setObjectName(QStringLiteral("securityWord"));
    m_securityWord->setEchoMode(QLineEdit::Password);
    // The ID gets the room of an e-mail address; the short fields keep their size.
    m_nickName->setMaximumWidth(160);
    m_securityWord->setMaximumWidth(160);

    m_done = new QPushButton(kDone, this);
    // Enter in a text field presses Done, since it is the default button.
    m_done->setDefault(true);
    m_done->setAutoDefault(true);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);

    auto* fields = new QGridLayout;
    fields->setColumnStretch(1, 1);
    // The counter moves on after the last widget of a row: the fields land in rows 0, 2 and 4, and
    // the two explanations span both columns in rows 1 and 3.
    int row = 0;
    fields->addWidget(new QLabel(kTypeId, this), row, 0);
    fields->addWidget(m_id, row++, 1);
    fields->addWidget(paragraph(kChooseNick, this), row++, 0, 1, 2);
    fields->addWidget(new QLabel(kTypeNick, this), row, 0);
    fields->addWidget(m_nickName, row++, 1);
    fields->addWidget(paragraph(kChooseWord, this), row++, 0, 1, 2);
    fields->addWidget(new QLabel(kTypeWord, this), row, 0);
    fields->addWidget(m_securityWord, row++, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(paragraph(kReady, this), 1);
    bottom->addWidget(m_done, 0, Qt::AlignBottom);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(6);
    layout->addLayout(fields);
    layout->addSpacing(6);
    layout->addLayout(bottom);

    // Tab goes down the fields and ends at Done. setTabOrder() needs both widgets in the same
    // window, which their common parent already ensures.
    setTabOrder(m_id, m_nickName);
    setTabOrder(m_nickName, m_securityWord);
    setTabOrder(m_securityWord, m_done);
    // Asked for before the window is shown; Qt remembers it and gives the ID field the focus on
    // opening.
    m_id->setFocus();
    setMinimumWidth(520);
}

void CWelcomeDlg::setIdentity(const UserIdentity::Values& identity)
{
    m_id->setText(identity.id);
    m_nickName->setText(identity.nickName);
    m_securityWord->setText(identity.securityWord);
}

UserIdentity::Values CWelcomeDlg::identity() const
{
    return UserIdentity::Values{m_id->text(), m_nickName->text(), m_securityWord->text()};
}

bool RunWelcomeDialog(UserIdentity::Values& identity)
{
    auto* dialog = new CWelcomeDlg();
    dialog->setIdentity(identity);
    // Escape rejects the dialog, so this does not run and identity keeps its old texts. The
    // captured reference stays good because the caller's identity outlives the modal call.
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, &identity] { identity = dialog->identity(); });
    return RunModal(dialog) == QDialog::Accepted;
}
