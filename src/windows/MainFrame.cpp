#include "windows/MainFrame.h"

#include "app/AppUi.h"
#include "app/KibbitApp.h"
#include "app/MessageBox.h"
#include "app/Services.h"
#include "app/SettingsKeys.h"
#include "app/SettingsStore.h"
#include "app/Strings.h"
#include "chat/ChatConnections.h"
#include "chat/ChatSocket.h"
#include "chat/PeerInfo.h"
#include "contacts/KibbitDoc.h"
#include "contacts/widgets/UserListView.h"
#include "windows/ChatView.h"
#include "windows/Commands.h"
#include "windows/KibbitView.h"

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

CMainFrame::CMainFrame(QWidget* parent)
    : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("mainFrame"));
    setAcceptDrops(true);
    restorePosition();
    createActions();
    createMenus();
    createToolBar();
    createStatusBar();
    if (CKibbitApp* app = CKibbitApp::instance()) restoreState(app->settings().barSettings());

    m_view = new CKibbitView(this);
    setCentralWidget(m_view);
    // The banner pane across the top; the pushed advertisements fill it.
    auto* banner = new QFrame;
    banner->setObjectName(QStringLiteral("banner"));
    banner->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    banner->setAutoFillBackground(true);
    banner->setBackgroundRole(QPalette::Base);
    m_view->setBanner(banner);
    auto* contacts = new CUserListView;
    m_view->setContactList(contacts);
    setContactCommands(contacts->userList());
    // The toolbar follows the selection at once, not only at the next beat.
    connect(contacts->userList()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CMainFrame::updateCommandStates);
    // The group chat view; being the first chat view, it becomes the
    // application's group chat view.
    auto* groupView = new CChatView;
    m_view->setGroupChatView(groupView);
    if (CKibbitApp::instance()) CKibbitApp::instance()->registerChatView(groupView);
    connect(m_view, &CKibbitView::statusMessage, this, [this](const QString& t) { statusBar()->showMessage(t); });

    m_timer = new QTimer(this);
    m_timer->setInterval(kTimerMs);
    connect(m_timer, &QTimer::timeout, this, &CMainFrame::onTimer);
    m_timer->start();
    if (CKibbitApp* app = CKibbitApp::instance(); app && app->document()) {
        connect(app->document(), &CKibbitDoc::pathNameChanged, this, &CMainFrame::updateTitle);
        connect(app->document(), &CKibbitDoc::initialUpdate, this, &CMainFrame::updateTitle);
    }
    updateTitle();
    updateCommandStates();
}

CMainFrame::~CMainFrame()
{
    // The group chat view goes with this window: its members' connections first.
    if (CKibbitApp* app = CKibbitApp::instance()) CloseGroupConnections(*app);
    // The run ends with the main window; private chat windows do not keep it alive.
    QCoreApplication::exit(0);
}

void CMainFrame::createStatusBar()
{
    QStatusBar* bar = statusBar();
    m_dndIndicator = indicator(LoadString(Str::Dnd), bar);
    m_directoryIndicator = indicator(LoadString(Str::Directory), bar);
    m_numIndicator = indicator(tr("NUM"), bar);
    m_capsIndicator = indicator(tr("CAPS"), bar);
    m_scrollIndicator = indicator(tr("SCRL"), bar);
    for (QLabel* l : {m_dndIndicator, m_directoryIndicator, m_numIndicator, m_capsIndicator, m_scrollIndicator}) {
        bar->addPermanentWidget(l);
    }
    bar->showMessage(LoadString(Str::Ready));
}

void CMainFrame::updateIndicators()
{
    CKibbitApp* app = CKibbitApp::instance();
    if (!app) return;
    m_dndIndicator->setEnabled(app->GetDoNotDisturb());
    m_directoryIndicator->setEnabled(app->GetDirectoryIndicator());
    m_numIndicator->setEnabled(app->keyboard().numLockOn());
    m_capsIndicator->setEnabled(app->keyboard().capsLockOn());
    m_scrollIndicator->setEnabled(app->keyboard().scrollLockOn());
}

void CMainFrame::restorePosition()
{
    CKibbitApp* app = CKibbitApp::instance();
    if (!app) {
        resize(760, 520);
        return;
    }
    SettingsStore& s = app->settings();
    const int left = s.readInt(Keys::WindowLeft);
    const int top = s.readInt(Keys::WindowTop);
    const int right = s.readInt(Keys::WindowRight);
    const int bottom = s.readInt(Keys::WindowBottom);
    if (left == -1 || top == -1 || right == -1 || bottom == -1 || right <= left || bottom <= top) {
        resize(760, 520);  // first run: the desktop places the window
        return;
    }
    setGeometry(left, top, right - left, bottom - top);
}

void CMainFrame::savePosition()
{
    CKibbitApp* app = CKibbitApp::instance();
    if (!app) return;
    SettingsStore& s = app->settings();
    const QRect r = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    s.writeInt(Keys::WindowLeft, r.left());
    s.writeInt(Keys::WindowTop, r.top());
    s.writeInt(Keys::WindowRight, r.left() + r.width());
    s.writeInt(Keys::WindowBottom, r.top() + r.height());
    s.setBarSettings(saveState());
}

void CMainFrame::updateTitle()
{
    CKibbitApp* app = CKibbitApp::instance();
    const QString product = app ? app->GetProductTitle() : QStringLiteral("Parlino");
    CKibbitDoc* doc = app ? app->document() : nullptr;
    const QString docTitle = doc ? doc->GetTitle() : QString();
    setWindowTitle(docTitle.isEmpty() ? product : docTitle + QStringLiteral(" - ") + product);
}

void CMainFrame::onTimer()
{
    CKibbitApp* app = CKibbitApp::instance();
    if (!app) return;
    presentFirstMailedRequest();
    app->SweepTasks();
    if (CKibbitDoc* doc = app->document()) doc->UpdateAllViews(nullptr, Hint::Refresh);
    updateCommandStates();
}

void CMainFrame::presentFirstMailedRequest()
{
    CKibbitApp* app = CKibbitApp::instance();
    CChatRequest* request = app->RequestQueue().at(0);
    if (!request) return;
    // One dialog at a time: the timer waits while this one is open.
    m_timer->stop();
    int answer = 2;
    if (app->GetDoNotDisturb()) {
        request->SetSendRegrets(true);
    } else {
        app->PlayNamedSound(QStringLiteral("Chat Request Arrives.wav"));
        answer = app->ui().runChatRequestDialog(*request);
    }
    // Only this timer takes requests out of the queue, so it is still there.
    app->RequestQueue().remove(request);
    if (answer == 1 || (answer == 2 && request->GetSendRegrets())) {
        AnswerMailedRequest(request);  // the connection owns the request now
    } else {
        delete request;
    }
    m_timer->start(kTimerMs);
}

void CMainFrame::closeForExit()
{
    m_forExit = true;
    close();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    CKibbitApp* app = CKibbitApp::instance();
    CKibbitDoc* doc = app ? app->document() : nullptr;
    if (!m_forExit && doc && !doc->SaveModified()) {
        event->ignore();
        return;
    }
    savePosition();
    if (doc && !m_closed) doc->OnCloseDocument();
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
    CKibbitApp* app = CKibbitApp::instance();
    if (files.isEmpty() || !app || !app->document()) return;
    event->acceptProposedAction();
    // Each dropped list opens in turn; the last one stays open.
    for (const QString& f : files) {
        if (!app->document()->SaveModified()) break;
        app->document()->OpenDocumentFile(f);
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
    CKibbitApp* app = CKibbitApp::instance();
    if (!app) return;
    const QString address = app->GetHelpAddress();
    if (!app->urlOpener().open(address)) {
        app->ui().messageBox(nullptr, Message(Str::HelpOpenFailed, address), Text::Parlino, Mb::Ok);
    }
}

void CMainFrame::refreshRecentFiles()
{
    CKibbitApp* app = CKibbitApp::instance();
    const QStringList files = app ? app->settings().recentFiles() : QStringList();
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
