#include "windows/WidgetsUi.h"

#include "security/SecurityTexts.h"

#include "alerts/widgets/AlertDlg.h"
#include "alerts/widgets/SendAlertDlg.h"
#include "base/platform/NamedSounds.h"
#include "base/platform/Services.h"
#include "base/text/DisplayText.h"
#include "base/ui/MessageBox.h"
#include "base/widgets/ColorRef.h"
#include "base/widgets/Modal.h"
#include "chat/widgets/ChatRequestDlg.h"
#include "contacts/ContactTexts.h"
#include "contacts/widgets/PersonDlg.h"
#include "filetransfer/FileTexts.h"
#include "filetransfer/SaveFolder.h"
#include "filetransfer/widgets/FileProgressDlg.h"
#include "filetransfer/widgets/FileRequestDlg.h"
#include "prefs/widgets/WelcomeDlg.h"
#include "windows/DesktopAttention.h"
#include "windows/MainFrame.h"
#include "windows/PrivateChatFrame.h"
#include "windows/UnreadMark.h"
#include "windows/WindowServices.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

WidgetsUi::WidgetsUi() = default;
WidgetsUi::~WidgetsUi() = default;

QMainWindow* WidgetsUi::mainWindow() const { return m_mainWindow.data(); }

QWidget* WidgetsUi::ownerWidget(QObject* owner) const
{
    if (auto* w = qobject_cast<QWidget*>(owner)) return w;
    return m_mainWindow.data();
}

int WidgetsUi::messageBox(QObject* owner, const QString& text, const QString& caption, unsigned type)
{
    auto* boxp = new QMessageBox(ownerWidget(owner));
    QMessageBox& box = *boxp;
    box.setWindowTitle(caption);
    // Texts carry peer data: never interpret markup, and show a bounded part
    // of it (a stranger's ERR may be a megabyte).
    box.setText(DisplayText::ForBox(text));
    box.setTextFormat(Qt::PlainText);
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
    const unsigned buttons = type & Mb::ButtonsMask;
    // Escape, the close box, or an owner that went away: the box's cancelling answer.
    const int cancelled = buttons == Mb::Ok ? IDOK : (buttons == Mb::YesNo ? IDNO : IDCANCEL);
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
    if (!m_services) return false;
    auto* frame = new CMainFrame(*m_services);
    m_mainWindow = frame;
    frame->show();
    // The display gets the window now, and it is painted, instead of when
    // the event loop first turns after the rest of start-up (the keyring
    // read that follows runs a loop of its own all the same).
    QGuiApplication::sync();
    return true;
}

void WidgetsUi::raiseMainWindow() { RaiseWindow(m_mainWindow); }

void WidgetsUi::closeMainWindowForExit()
{
    // Open dialogs end as if cancelled, so the code that opened them unwinds.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
    }
    if (auto* frame = qobject_cast<CMainFrame*>(m_mainWindow.data())) {
        frame->closeForExit();
    } else {
        QCoreApplication::exit(0);
    }
}

void WidgetsUi::showStatusText(const QString& text)
{
    if (m_mainWindow) m_mainWindow->statusBar()->showMessage(text);
}

bool WidgetsUi::runIdentityDialog(UserIdentity::Values& identity) { return RunWelcomeDialog(identity); }

namespace {

// A list file dialog; the chosen path, or empty when cancelled.
QString runListFileDialog(QWidget* owner, QFileDialog::AcceptMode mode, const QString& start)
{
    const QString caption = mode == QFileDialog::AcceptOpen ? ContactText::OpenCaption : ContactText::SaveAsCaption;
    auto* dialog = new QFileDialog(owner, caption);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog->setNameFilters({ContactText::FileFilter, ContactText::AllFilesFilter});
    dialog->setDefaultSuffix(ContactText::DefaultSuffix);
    const QFileInfo info(start);
    if (start.isEmpty()) {
        dialog->setDirectory(QDir::home());
    } else if (info.isDir()) {
        dialog->setDirectory(start);
    } else {
        // A bare name ("Untitled.pnl") is offered in the home folder.
        dialog->setDirectory(info.isRelative() ? QDir::home() : info.absoluteDir());
        dialog->selectFile(info.fileName());
    }
    QString chosen;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [&chosen](const QString& file) { chosen = file; });
    if (RunModal(dialog) != QDialog::Accepted) return QString();
    return chosen;
}

}  // namespace

QString WidgetsUi::getOpenListPath(QObject* owner, const QString& start)
{
    return runListFileDialog(ownerWidget(owner), QFileDialog::AcceptOpen, start);
}

QString WidgetsUi::getSaveListPath(QObject* owner, const QString& suggested)
{
    return runListFileDialog(ownerWidget(owner), QFileDialog::AcceptSave, suggested);
}

bool WidgetsUi::runPersonDialog(QObject* owner, PersonMode mode, CChatter* person, PersonEntry& entry)
{
    // An empty ID sounds the exclamation whether or not sounds are on.
    auto* dialog = new CPersonDlg(ownerWidget(owner), mode, person, *this, [this] {
        if (m_services) m_services->sounds.player().beep();
    });
    QObject::connect(dialog, &QDialog::accepted, dialog, [&entry, dialog] { entry = dialog->entry(); });
    return RunModal(dialog) == QDialog::Accepted;
}

std::optional<unsigned> WidgetsUi::chooseColour(QObject* owner, unsigned initial)
{
    auto* dialog = new QColorDialog(ColorFromRef(initial), ownerWidget(owner));
    std::optional<unsigned> chosen;
    QObject::connect(dialog, &QColorDialog::colorSelected, dialog,
                     [&chosen](const QColor& colour) { chosen = RefFromColor(colour); });
    if (RunModal(dialog) != QDialog::Accepted) return std::nullopt;
    return chosen;
}

int WidgetsUi::runChatRequestDialog(CChatRequest& request, ContactBook* contacts)
{
    // A dialog that went away with its owner (the program is closing) counts
    // as one whose request died.
    return RunModal(new CChatRequestDlg(&request, contacts, m_mainWindow.data()), 3);
}

void WidgetsUi::restoreMainWindow()
{
    if (m_mainWindow && m_mainWindow->isMinimized()) m_mainWindow->showNormal();
}

QRect WidgetsUi::mainWindowGeometry() const { return m_mainWindow ? m_mainWindow->frameGeometry() : QRect(); }

ChatViewApi* WidgetsUi::createPrivateChatWindow(const QString& title, const QRect& frame)
{
    if (!m_services) return nullptr;
    // The rectangle is an outer frame; the main window's decorations are what
    // the new window's will be where the window system tells them only later.
    const QMargins decorations = m_mainWindow ? WindowDecorations(*m_mainWindow) : QMargins();
    return OpenPrivateChatFrame(*m_services, title, frame, decorations)->GetView();
}

void WidgetsUi::closeChatWindows()
{
    // Each goes now, while what its view was made with is still there. A
    // frame takes its own top-level children (menus) along: the frames are
    // picked first.
    QList<QPointer<CPrivateChatFrame>> frames;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* frame = qobject_cast<CPrivateChatFrame*>(w)) frames << frame;
    }
    for (const QPointer<CPrivateChatFrame>& frame : frames) delete frame.data();
}

QString WidgetsUi::getSendFilePath(QObject* owner)
{
    auto* dialog = new QFileDialog(ownerWidget(owner), FileText::SendFileCaption);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(FileText::AllFilesFilter);
    dialog->setDirectory(QDir::home());
    QString chosen;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [&chosen](const QString& file) { chosen = file; });
    if (RunModal(dialog) != QDialog::Accepted) return QString();
    return chosen;
}

bool WidgetsUi::runSendAlertDialog(QObject* owner, SendAlertEntry& entry)
{
    auto* dialog = new CSendAlertDlg(entry, *this, ownerWidget(owner));
    QObject::connect(dialog, &QDialog::accepted, dialog, [&entry, dialog] { entry = dialog->entry(); });
    return RunModal(dialog) == QDialog::Accepted;
}

bool WidgetsUi::showAlertDialog(const AlertDisplay& alert, std::function<void()> closed)
{
    // A window of its own, not one that hides with a minimised main window;
    // it goes when the main window goes.
    auto* dialog = new CAlertDlg(alert);
    if (m_mainWindow) QObject::connect(m_mainWindow.data(), &QObject::destroyed, dialog, &QWidget::close);
    QObject::connect(dialog, &QObject::destroyed, [closed = std::move(closed)] { closed(); });
    // Each further window a little lower and to the right, so none hides another.
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != dialog && qobject_cast<CAlertDlg*>(w) && w->isVisible()) ++open;
    }
    dialog->show();
    if (open > 0) dialog->move(dialog->pos() + QPoint(24, 24) * open);
    if (m_services && m_services->attention) {
        m_services->attention->windowShown(DesktopNotifier::Kind::Alert, alert.nickName, alert.identifier, alert.text,
                                           dialog);
    }
    return true;
}

QString WidgetsUi::getSaveFilePath(const QString& suggestedName)
{
    auto* dialog = new QFileDialog(m_mainWindow.data(), FileText::SaveAsCaption);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(FileText::AllFilesFilter);
    // Downloads at first, then where the last file went.
    dialog->setDirectory(m_services ? SaveAsStartFolder(m_services->settings) : QDir::homePath());
    dialog->selectFile(suggestedName);
    QString chosen;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [&chosen](const QString& file) { chosen = file; });
    if (RunModal(dialog) != QDialog::Accepted) return QString();
    if (m_services) RememberSaveFolder(m_services->settings, chosen);
    return chosen;
}

int WidgetsUi::runFileRequestDialog(FileOffer& offer)
{
    // A dialog that went away with its owner counts as one whose offer died.
    return RunModal(new CFileRequestDlg(&offer, m_mainWindow.data()), 3);
}

FileProgressView* WidgetsUi::createFileProgressWindow(CFileSocket& connection, bool sending)
{
    return OpenFileProgressWindow(connection, sending);
}

void WidgetsUi::showSecurityBox(QWidget* parent, const QString& text, const QString& caption)
{
    auto* box = new QMessageBox(parent ? parent : m_mainWindow.data());
    box->setWindowTitle(caption);
    box->setIcon(QMessageBox::Information);
    box->setTextFormat(Qt::PlainText);  // IDs come from peers
    box->setText(DisplayText::ForBox(text));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setStandardButtons(QMessageBox::Ok);
    RunModal(box);
}

namespace {

// A red box with two answers, the second the safe one (also Escape and the
// close box): true when the first was chosen.
bool askInRed(QWidget* parent, const QString& caption, const QString& text, const QString& question, const QString& yes,
              const QString& no)
{
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(caption);
    box->setIcon(QMessageBox::Critical);
    box->setTextFormat(Qt::PlainText);  // IDs come from peers
    box->setText(DisplayText::ForBox(text));
    box->setInformativeText(question);
    // The warning is red, as the chat window's line about it.
    QPalette red = box->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    box->setPalette(red);
    QPushButton* first = box->addButton(yes, QMessageBox::AcceptRole);
    QPushButton* second = box->addButton(no, QMessageBox::RejectRole);
    box->setDefaultButton(second);
    box->setEscapeButton(second);
    QPointer<QMessageBox> guard(box);
    box->exec();
    if (!guard) return false;
    const bool chosen = box->clickedButton() == first;
    delete box;
    return chosen;
}

}  // namespace

int WidgetsUi::askKeyChange(const QString& id, const QString& knownFingerprint, const QString& newFingerprint)
{
    // Both fingerprints follow the ID: however long the ID, they show.
    return askInRed(m_mainWindow.data(), SecurityText::KeyChangedCaption,
                    SecurityText::KeyChanged.arg(DisplayText::ElideMiddle(id), knownFingerprint, newFingerprint),
                    SecurityText::KeyChangedQuestion, SecurityText::AcceptKey, SecurityText::EndChat)
               ? 1
               : 2;
}

int WidgetsUi::askPlainForKnownKey(const QString& id)
{
    return askInRed(m_mainWindow.data(), SecurityText::PlainCaption,
                    SecurityText::PlainWithKnownKey.arg(DisplayText::ElideMiddle(id)), SecurityText::PlainQuestion,
                    SecurityText::ContinueUnencrypted, SecurityText::EndChat)
               ? 1
               : 2;
}

int WidgetsUi::askGroupRelay(const QString& host, const QString& member)
{
    return askInRed(
               m_mainWindow.data(), SecurityText::GroupRelayCaption,
               SecurityText::GroupRelayQuestion.arg(DisplayText::ElideMiddle(member), DisplayText::ElideMiddle(host)),
               QString(), SecurityText::GroupRelayPass, SecurityText::GroupRelayKeep)
               ? 1
               : 2;
}
