#pragma once

#include <QMainWindow>

// The main window. Closing it ends the run: the event loop stops once the
// window is gone and the application object's shutdown follows.
class CMainFrame : public QMainWindow
{
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Closes without asking anything (end of session).
    void closeForExit();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_forExit = false;
};
