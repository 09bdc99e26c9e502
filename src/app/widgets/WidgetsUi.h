/*
 * Declares the implementation of the program's user interface that shows real windows, so callers
 * need only the abstract interface. Requests arrive through the overrides, and the object keeps
 * just one thing between them, the main window. createMainWindow has to run before the others can
 * use that window as parent, status line or geometry.
 */
#pragma once

#include "app/AppUi.h"

#include <QColor>
#include <QPointer>

class QMainWindow;
class QWidget;

// The user interface of the running program: real windows and dialogs.
class WidgetsUi : public AppUi
{
public:
    WidgetsUi();
    ~WidgetsUi() override;

    int messageBox(QObject* owner, const QString& text, const QString& caption, unsigned type) override;
    bool createMainWindow() override;
    void closeMainWindowForExit() override;
    void showStatusText(const QString& text) override;
    bool runIdentityDialog(Identity& identity) override;
    QString getOpenListPath(QObject* owner, const QString& start) override;
    QString getSaveListPath(QObject* owner, const QString& suggested) override;
    bool runPersonDialog(QObject* owner, PersonMode mode, CChatter* person, PersonEntry& entry) override;
    std::optional<unsigned> chooseColour(QObject* owner, unsigned initial) override;
    int runChatRequestDialog(CChatRequest& request) override;
    void restoreMainWindow() override;
    QRect mainWindowGeometry() const override;
    IChatView* createPrivateChatWindow(const QString& title, const QRect& geometry) override;
    QString getSendFilePath(QObject* owner) override;

    QMainWindow* mainWindow() const;

private:
    QWidget* ownerWidget(QObject* owner) const;
    // Does not own the window; QPointer turns null by itself when the window is destroyed, so test
    // it before each use.
    QPointer<QMainWindow> m_mainWindow;
};

// The program holds colours as 0x00BBGGRR (red in the low byte); QColor(QRgb)
