#include "windows/MainFrame.h"

#include "app/KibbitApp.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QStatusBar>

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(CKibbitApp::instance() ? CKibbitApp::instance()->GetProductTitle() : QStringLiteral("Parlino"));
    setCentralWidget(new QLabel(QStringLiteral("Parlino"), this));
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
