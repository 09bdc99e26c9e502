#include "windows/MainFrame.h"

#include "app/KibbitApp.h"
#include "windows/StandInChatView.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QStatusBar>

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(CKibbitApp::instance() ? CKibbitApp::instance()->GetProductTitle() : QStringLiteral("Parlino"));
    // The group chat view, until the main view with its panes arrives.
    auto* groupView = new StandInChatView(this);
    setCentralWidget(groupView);
    if (CKibbitApp::instance()) CKibbitApp::instance()->registerChatView(groupView);
    statusBar()->showMessage(QStringLiteral("Ready"));
    resize(720, 480);
}

CMainFrame::~CMainFrame()
{
    // The run ends with the main window; private chat windows do not keep it alive.
    QCoreApplication::exit(0);
}

void CMainFrame::closeForExit()
{
    m_forExit = true;
    close();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    event->accept();
}
