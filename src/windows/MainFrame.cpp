#include "windows/MainFrame.h"

#include "ads/AdDelivery.h"
#include "ads/widgets/BannerView.h"
#include "base/platform/NamedSounds.h"
#include "base/platform/Services.h"
#include "base/settings/CachedFlags.h"
#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"
#include "base/text/Strings.h"
#include "base/ui/MessageBox.h"
#include "base/widgets/Commands.h"
#include "chat/ChatConnections.h"
#include "chat/ChatEngine.h"
#include "chat/ChatSocket.h"
#include "chat/ChatUi.h"
#include "chat/PeerInfo.h"
#include "contacts/ContactsUi.h"
#include "contacts/KibbitDoc.h"
#include "contacts/widgets/UserListView.h"
#include "directory/DirectoryService.h"
#include "directory/DirectoryTexts.h"
#include "mailrequests/BackgroundTasks.h"
#include "mailrequests/MailRequestTask.h"
#include "windows/ChatView.h"
#include "windows/DesktopAttention.h"
#include "windows/HistoryOpener.h"
#include "windows/KibbitView.h"
#include "windows/StatusMessageFit.h"
#include "windows/TrayIcon.h"
#include "windows/UnreadMark.h"
#include "windows/WindowKeys.h"
#include "windows/WindowServices.h"
#include "windows/WindowTexts.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

namespace {

constexpr int kTimerMs = 500;

QLabel* indicator(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignCenter);
    l->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    l->setMinimumWidth(l->fontMetrics().horizontalAdvance(text) + 12);
    return l;
}

// Both the drag and the drop handler use this filter, so a drag is accepted exactly when it
// carries a local .pnl file. Null data or data without URLs gives an empty list.
QStringList droppedLists(const QMimeData* mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile() && url.toLocalFile().endsWith(QStringLiteral(".pnl"), Qt::CaseInsensitive)) {
            files << url.toLocalFile();
        }
    }
    return files;
}

}  // namespace

CMainFrame::CMainFrame(const WindowServices& services, QWidget* parent)
    : QMainWindow(parent)
    , m_services(services)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("mainFrame"));
    setAcceptDrops(true);
    m_unread = new UnreadMark(this);
    restorePosition();
    m_history = new HistoryOpener(services, this);
    createActions();
    createMenus();
    createToolBar();
    createStatusBar();
    restoreState(services.settings.barSettings());

    m_view = new CKibbitView(&services.settings, this);
    setCentralWidget(m_view);
    // The banner pane across the top: the built-in or branded banner, then
    // each advertisement as it is delivered.
    auto* banner = new CBannerView(services.urls, services.brandingFile ? services.brandingFile() : nullptr);
    connect(&services.ads, &AdDelivery::adDelivered, banner, &CBannerView::ShowAd);
    connect(banner, &CBannerView::statusText, this, [this](const QString& t) { statusBar()->showMessage(t); });
    m_view->setBanner(banner);
    auto* contacts = new CUserListView(
        ContactListContext{&services.document, services.chat, services.flags, services.identity, services.localAddress,
                           services.sounds, services.contactsUi, services.settings,
                           [&services](const QString& id, const QString&) {
                               const CMailRequestTask::Context mail{services.identity,
                                                                    services.notices,
                                                                    services.localAddress,
                                                                    services.chat.mailedRequests(),
                                                                    services.chat.context().ports.chat,
                                                                    60};
                               services.tasks.StartTask(new CMailRequestTask(mail, id));
                               return true;
                           },
                           services.files, [this](const QString& id) { m_history->show(id); }});
    m_view->setContactList(contacts);
    setContactCommands(contacts->userList());
    // The toolbar follows the selection at once, not only at the next beat.
    connect(contacts->userList()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CMainFrame::updateCommandStates);
    // The group chat view; being the first chat view, it becomes the
    // application's group chat view.
    auto* groupView = new CChatView(services);
    m_view->setGroupChatView(groupView);
    services.chat.registerChatView(groupView);
    connect(m_view, &CKibbitView::statusMessage, this, [this](const QString& t) { statusBar()->showMessage(t); });

    m_timer = new QTimer(this);
    m_timer->setInterval(kTimerMs);
    connect(m_timer, &QTimer::timeout, this, &CMainFrame::onTimer);
    m_timer->start();
    connect(&services.document, &CKibbitDoc::pathNameChanged, this, &CMainFrame::updateTitle);
    connect(&services.document, &CKibbitDoc::initialUpdate, this, &CMainFrame::updateTitle);
    // The tray icon once the window is up: asking the desktop whether it has a
    // tray goes by the session bus and the display.
    QTimer::singleShot(0, this, [this] {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            m_tray = new TrayIcon(this);
            m_tray->show();
        }
    });
    updateTitle();
    updateCommandStates();
}

CMainFrame::~CMainFrame()
{
    // The group chat view goes with this window: its members' connections first.
    m_services.chat.connections().CloseGroupConnections();
    // The run ends with the main window; private chat windows do not keep it
    // alive. The application object decides when: a quit told to an event
    // loop that is not running yet would be lost.
    if (m_services.mainWindowClosed) {
        m_services.mainWindowClosed();
    } else {
        QCoreApplication::exit(0);
    }
}

void CMainFrame::createStatusBar()
{
    QStatusBar* bar = statusBar();
    m_dndIndicator = indicator(WindowText::DndIndicator, bar);
    m_reachabilityPane = new QLabel(bar);
    m_reachabilityPane->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_reachabilityPane->setTextFormat(Qt::PlainText);
    m_reachabilityPane->setVisible(false);
    m_directoryIndicator = indicator(WindowText::DirectoryIndicator, bar);
    m_numIndicator = indicator(tr("NUM"), bar);
    m_capsIndicator = indicator(tr("CAPS"), bar);
    m_scrollIndicator = indicator(tr("SCRL"), bar);
    for (QLabel* l : {m_dndIndicator, m_reachabilityPane, m_directoryIndicator, m_numIndicator, m_capsIndicator,
                      m_scrollIndicator}) {
        bar->addPermanentWidget(l);
    }
    new StatusMessageFit(bar);
    bar->showMessage(WindowText::Ready);
}

void CMainFrame::updateIndicators()
{
    const CachedFlags& flags = m_services.flags;
    m_dndIndicator->setEnabled(flags.doNotDisturb.load());
    m_directoryIndicator->setEnabled(flags.directoryIndicator.load());
    updateReachability();
    m_numIndicator->setEnabled(m_services.keyboard.numLockOn());
    m_capsIndicator->setEnabled(m_services.keyboard.capsLockOn());
    m_scrollIndicator->setEnabled(m_services.keyboard.scrollLockOn());
    showDirectoryReachability();
}

void CMainFrame::showDirectoryReachability()
{
    using State = DirectoryReachability::State;
    const DirectoryReachability::Report r = m_services.directory.reachability().report();
    QString tip;
    if (r.state == State::Silent) tip = DirectoryText::NoAnswer.arg(r.server);
    if (r.state == State::Answering && !r.server.isEmpty()) tip = DirectoryText::Answers.arg(r.server);
    if (m_directoryIndicator->toolTip() != tip) m_directoryIndicator->setToolTip(tip);
    if (r.change == m_reachabilityTold) return;
    m_reachabilityTold = r.change;
    if (r.state == State::Silent) {
        statusBar()->showMessage(DirectoryText::NoAnswer.arg(r.server));
    } else if (r.answersAgain) {
        statusBar()->showMessage(DirectoryText::AnswersAgain.arg(r.server));
    }
}

QString CMainFrame::reachabilityText() const { return m_reachabilityPane->toolTip(); }

void CMainFrame::updateReachability()
{
    const QString text = m_services.reachability ? m_services.reachability() : QString();
    if (text == m_reachabilityPane->toolTip()) return;
    // The longest of these texts would crowd out the status line: the pane
    // shows what fits, its tooltip all of it.
    const QString shown = m_reachabilityPane->fontMetrics().elidedText(text, Qt::ElideRight, 240);
    m_reachabilityPane->setText(shown);
    m_reachabilityPane->setFixedWidth(m_reachabilityPane->fontMetrics().horizontalAdvance(shown) + 12);
    m_reachabilityPane->setToolTip(text);
    m_reachabilityPane->setVisible(!text.isEmpty());
}

void CMainFrame::restorePosition()
{
    const SettingsStore& s = m_services.settings;
    const int left = s.readInt(Keys::WindowLeft);
    const int top = s.readInt(Keys::WindowTop);
    const int right = s.readInt(Keys::WindowRight);
    const int bottom = s.readInt(Keys::WindowBottom);
    // An edge of -1 counts as not stored, and a rectangle without width or height is refused too.
    // Either way the default size is used and no position is set.
    if (left == -1 || top == -1 || right == -1 || bottom == -1 || right <= left || bottom <= top) {
        resize(760, 520);  // first run: the desktop places the window
        return;
    }
    setGeometry(left, top, right - left, bottom - top);
}

void CMainFrame::savePosition()
{
    SettingsStore& s = m_services.settings;
    // For a maximised or minimised window the normal geometry is kept, so the next run opens at
    // the size the window has when restored.
    const QRect r = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    s.writeInt(Keys::WindowLeft, r.left());
    s.writeInt(Keys::WindowTop, r.top());
    // Right and bottom are stored one past the last pixel, because restorePosition subtracts. Left
    // 100 and width 760 store 860 and come back as 760; QRect::right() would give 859 and lose a
    // pixel on each run.
    s.writeInt(Keys::WindowRight, r.left() + r.width());
    s.writeInt(Keys::WindowBottom, r.top() + r.height());
    s.setBarSettings(saveState());
}

void CMainFrame::updateTitle()
{
    const QString product = m_services.branding.productTitle();
    const QString docTitle = m_services.document.GetTitle();
    m_unread->setTitle(docTitle.isEmpty() ? product : docTitle + QStringLiteral(" - ") + product);
}

void CMainFrame::onTimer()
{
    // The first mailed request goes to the prompt queue, which shows it in its turn.
    m_services.chat.offerMailedRequest();
    m_services.tasks.SweepTasks();
    m_services.document.UpdateAllViews(nullptr, Hint::Refresh);
    updateCommandStates();
}

void CMainFrame::closeForExit()
{
    // Set before close(), which runs closeEvent before it returns.
    m_forExit = true;
    close();
}

bool CMainFrame::keepsRunningInTray() const
{
    return m_tray && m_tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()
           && m_services.settings.readInt(Keys::closeToTray) != 0;
}

int CMainFrame::unreadLines()
{
    int lines = 0;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (const UnreadMark* mark = UnreadMark::of(w)) lines += mark->count();
    }
    return lines;
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // The close box (not Exit, not the end of the session) may only put the
    // program in the tray: its chats, list and ports stay.
    if (!m_forExit && !m_quitting && keepsRunningInTray()) {
        savePosition();
        hide();
        event->ignore();
        return;
    }
    CKibbitDoc* doc = &m_services.document;
    if (!m_forExit && !doc->SaveModified()) {
        event->ignore();
        return;
    }
    savePosition();
    if (!m_closed) doc->OnCloseDocument();
    m_closed = true;
    m_timer->stop();
    event->accept();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    if (!droppedLists(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    const QStringList files = droppedLists(event->mimeData());
    if (files.isEmpty()) return;
    event->acceptProposedAction();
    // Each dropped list opens in turn; the last one stays open.
    for (const QString& f : files) {
        // A refusal here skips the remaining files; a list opened earlier in the loop stays open.
        if (!m_services.document.SaveModified()) break;
        m_services.document.OpenDocumentFile(f);
    }
    updateTitle();
}

void CMainFrame::cyclePane(bool forward)
{
    QList<QWidget*> panes;
    for (QWidget* w : m_view->findChildren<QWidget*>()) {
        if (w->focusPolicy() & Qt::TabFocus && w->isVisible() && w->isEnabled()) panes << w;
    }
    if (panes.isEmpty()) return;
    const int at = panes.indexOf(QApplication::focusWidget());
    // Adding size - 1 steps back without a negative remainder: from pane 0 of 3, (0 + 2) % 3 is 2.
    // When the focus is outside the panes, at is -1 and either direction starts at the first one.
    const int next = at < 0 ? 0 : (at + (forward ? 1 : panes.size() - 1)) % panes.size();
    panes[next]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void CMainFrame::forwardEditCommand(const char* slot)
{
    // Text panes and line edits all have these slots.
    if (QWidget* w = QApplication::focusWidget()) QMetaObject::invokeMethod(w, slot);
}

void CMainFrame::showOnlineHelp()
{
    const QString address = m_services.helpAddress();
    if (!m_services.urls.open(address)) {
        m_services.contactsUi.messageBox(nullptr, WindowText::HelpOpenFailed.arg(address), Text::Parlino, Mb::Ok);
    }
}

void CMainFrame::refreshRecentFiles()
{
    const QStringList files = m_services.settings.recentFiles();
    // The actions are a fixed set of slots. With two recent files the first two read "&1 name" and
    // "&2 name", where the digit is the menu key, and the others are hidden.
    for (int i = 0; i < m_recentActions.size(); ++i) {
        QAction* a = m_recentActions[i];
        if (i < files.size()) {
            a->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(files[i]).fileName()));
            a->setStatusTip(files[i]);
            a->setVisible(true);
        } else {
            a->setVisible(false);
        }
    }
    m_recentSeparator->setVisible(!files.isEmpty());
}
