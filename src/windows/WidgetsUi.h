#pragma once

#include "alerts/AlertsUi.h"
#include "base/ui/AppUi.h"
#include "chat/ChatUi.h"
#include "contacts/ContactsUi.h"
#include "filetransfer/FileTransferUi.h"
#include "prefs/PrefsUi.h"

#include <QColor>
#include <QPointer>

class QMainWindow;
class QWidget;
struct WindowServices;

// The user interface of the running program: real windows and dialogs for
// every subsystem.
class WidgetsUi : public AppUi, public ChatUi, public ContactsUi, public PrefsUi, public AlertsUi, public FileTransferUi
{
public:
    WidgetsUi();
    ~WidgetsUi() override;

    // What the windows are made with; set before the main window is created.
    void setServices(const WindowServices* services) { m_services = services; }

    int messageBox(QObject* owner, const QString& text, const QString& caption, unsigned type) override;
    bool createMainWindow() override;
    void closeMainWindowForExit() override;
    void raiseMainWindow() override;
    void showStatusText(const QString& text) override;
    bool runIdentityDialog(UserIdentity::Values& identity) override;
    QString getOpenListPath(QObject* owner, const QString& start) override;
    QString getSaveListPath(QObject* owner, const QString& suggested) override;
    bool runPersonDialog(QObject* owner, PersonMode mode, CChatter* person, PersonEntry& entry) override;
    std::optional<unsigned> chooseColour(QObject* owner, unsigned initial) override;
    int runChatRequestDialog(CChatRequest& request, ContactBook* contacts) override;
    void restoreMainWindow() override;
    QRect mainWindowGeometry() const override;
    ChatViewApi* createPrivateChatWindow(const QString& title, const QRect& frame) override;
    void closeChatWindows() override;
    void showSecurityBox(QWidget* parent, const QString& text, const QString& caption) override;
    int askKeyChange(const QString& id, const QString& knownFingerprint, const QString& newFingerprint) override;
    int askPlainForKnownKey(const QString& id) override;
    int askGroupRelay(const QString& host, const QString& member) override;
    QString getSendFilePath(QObject* owner) override;
    bool runSendAlertDialog(QObject* owner, SendAlertEntry& entry) override;
    bool showAlertDialog(const AlertDisplay& alert, std::function<void()> closed) override;
    QString getSaveFilePath(const QString& suggestedName) override;
    int runFileRequestDialog(FileOffer& offer) override;
    FileProgressView* createFileProgressWindow(CFileSocket& connection, bool sending) override;

    QMainWindow* mainWindow() const;

private:
    QWidget* ownerWidget(QObject* owner) const;
    QPointer<QMainWindow> m_mainWindow;
    const WindowServices* m_services = nullptr;
};

// The program holds colours as 0x00BBGGRR (red in the low byte); QColor(QRgb)
