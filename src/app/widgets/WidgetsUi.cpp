/*
 * Answers the program's requests for windows and questions with Qt widgets. Callers get plain
 * values back: message box answers as ID codes, dialog input through a reference, a new chat
 * window as its view. Modal requests go through RunModal, and their result is turned into the
 * caller's terms here. The shared state is a guarded pointer to the main window, set by
 * createMainWindow; before that, and once the window is destroyed, it reads null and the methods
 * take a fallback, such as an empty rectangle.
 */
#include "app/widgets/WidgetsUi.h"

#include "app/MessageBox.h"
#include "app/widgets/Modal.h"
#include "chat/widgets/ChatRequestDlg.h"
#include "windows/MainFrame.h"
#include "windows/StandInChatView.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

WidgetsUi::WidgetsUi() = default;
WidgetsUi::~WidgetsUi() = default;

QMainWindow* WidgetsUi::mainWindow() const { return m_mainWindow.data(); }

// An owner that is null or not a widget gives the main window; without that either, the result is
// null and the box has no parent.
QWidget* WidgetsUi::ownerWidget(QObject* owner) const
{
    if (auto* w = qobject_cast<QWidget*>(owner)) return w;
    return m_mainWindow.data();
}

// The type packs an icon code and a button code into separate bit groups, so each mask below picks
// out one of them.
int WidgetsUi::messageBox(QObject* owner, const QString& text, const QString& caption, unsigned type)
{
    auto* boxp = new QMessageBox(ownerWidget(owner));
    QMessageBox& box = *boxp;
    box.setWindowTitle(caption);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);  // texts carry peer data: never interpret markup
    switch (type & Mb::IconMask) {
    case Mb::IconStop:
        box.setIcon(QMessageBox::Critical);
        break;
    case Mb::IconQuestion:
        box.setIcon(QMessageBox::Question);
        break;
    case Mb::IconExclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case Mb::IconInformation:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (type & Mb::ButtonsMask) {
    case Mb::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        break;
    case Mb::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    case Mb::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    // Used when the result matches no button below: a Yes/No box then answers IDNO, a plain OK box
    // IDOK.
    const unsigned buttons = type & Mb::ButtonsMask;
    // Escape, the close box, or an owner that went away: the box's cancelling answer.
    const int cancelled = buttons == Mb::Ok ? IDOK : (buttons == Mb::YesNo ? IDNO : IDCANCEL);
    // -1 is no QMessageBox button value, so that result lands in the default branch.
    switch (RunModal(boxp, -1)) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        return cancelled;
    }
}

bool WidgetsUi::createMainWindow()
{
    auto* frame = new CMainFrame();
    // Stored before show(), so code that runs while the window appears already finds it; during
    // the frame's constructor mainWindow() is still null.
    m_mainWindow = frame;
    frame->show();
    return true;
}

void WidgetsUi::closeMainWindowForExit()
{
    // Open dialogs end as if cancelled, so the code that opened them unwinds.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
    }
    // Without a main window there is nothing to close, so the event loop is told to end directly.
    if (auto* frame = qobject_cast<CMainFrame*>(m_mainWindow.data())) {
        frame->closeForExit();
    } else {
        QCoreApplication::exit(0);
    }
}

void WidgetsUi::showStatusText(const QString& text)
{
    // Text that comes while there is no main window is dropped.
    if (m_mainWindow) m_mainWindow->statusBar()->showMessage(text);
}

bool WidgetsUi::runIdentityDialog(Identity& identity)
{
    // A plain stand-in until the welcome dialog is built.
    auto* dialogp = new QDialog();
    QDialog& dialog = *dialogp;
    dialog.setWindowTitle(QStringLiteral("Welcome to Parlino!"));
    auto* form = new QFormLayout(&dialog);
    auto* id = new QLineEdit(identity.id);
    auto* nick = new QLineEdit(identity.nickName);
    auto* word = new QLineEdit(identity.securityWord);
    word->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Type your new Parlino ID here:"), id);
    form->addRow(QStringLiteral("Type your nick name here:"), nick);
    form->addRow(QStringLiteral("Type your security word here:"), word);
    auto* buttons = new QDialogButtonBox;
    QPushButton* done = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
    done->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    form->addRow(buttons);
    // Copies the fields while the line edits still exist, since after RunModal the dialog may be
    // gone. Capturing identity by reference works because this function waits in RunModal
    // meanwhile; a cancelled dialog leaves identity as it was.
    QObject::connect(&dialog, &QDialog::accepted, &dialog, [&] {
        identity.id = id->text();
        identity.nickName = nick->text();
        identity.securityWord = word->text();
    });
    return RunModal(dialogp) == QDialog::Accepted;
}

int WidgetsUi::runChatRequestDialog(CChatRequest& request)
{
    // A dialog that went away with its owner (the program is closing) counts
    // as one whose request died.
    return RunModal(new CChatRequestDlg(&request, m_mainWindow.data()), 3);
}

void WidgetsUi::restoreMainWindow()
{
    // Only a minimised window is changed: showNormal() would also shrink a maximised one.
    if (m_mainWindow && m_mainWindow->isMinimized()) m_mainWindow->showNormal();
}

QRect WidgetsUi::mainWindowGeometry() const
{
    return m_mainWindow ? m_mainWindow->frameGeometry() : QRect();
}

IChatView* WidgetsUi::createPrivateChatWindow(const QString& title, const QRect& geometry)
{
    auto* frame = new StandInPrivateChatFrame(title);
    // An empty rectangle, such as mainWindowGeometry() gives without a window, leaves the frame's
    // own size and the placement alone. move() sets the outer corner, resize() the size inside the
    // window frame.
    if (!geometry.isEmpty()) {
        frame->move(geometry.topLeft());
        frame->resize(geometry.size());
    }
    frame->show();
    return frame->view();
}
