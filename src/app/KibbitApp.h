#pragma once

#include "app/LockedObjectList.h"
#include "app/WorkerThread.h"
#include "directory/ServerAddress.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class AppUi;
class Clock;
class KeyboardState;
class SettingsStore;
class SoundPlayer;
class UrlOpener;
class IChatView;
class PortListener;
class QTcpServer;

class CBrandingFile;
class CChatSocket;
class CChatListenSocket;
class CChatRequest;
class CBackgroundTask;
class CDirectoryRequest;
class CDirectorySocket;
class CKibbitDoc;

// The registration code of this program's directory entry: 'w' unless the
// branding file names another.
extern std::atomic<char> appCode;

// The one application object: start-up and shutdown in their fixed order, the
// network endpoints and worker threads, the registries of live objects with
// their locks, the cached settings and branding values, and the services every
// other part reaches through it.
class CKibbitApp : public QObject
{
    Q_OBJECT
public:
    struct Options {
        QHostAddress listenAddress;  // null: all local addresses
        QString listFile;            // a list named on the command line, or empty
    };

    CKibbitApp();
    ~CKibbitApp() override;
    CKibbitApp(const CKibbitApp&) = delete;
    CKibbitApp& operator=(const CKibbitApp&) = delete;

    static CKibbitApp* instance();

    // ---- services (installed before InitInstance; defaults are silent stand-ins)
    void setUi(AppUi* ui);
    AppUi& ui() const;
    void setSoundPlayer(SoundPlayer* player);
    SoundPlayer& soundPlayer() const;
    void setKeyboard(KeyboardState* keyboard);
    KeyboardState& keyboard() const;
    void setClock(Clock* clock);
    Clock& clock() const;
    void setUrlOpener(UrlOpener* opener);
    UrlOpener& urlOpener() const;
    // The store is created on first use unless a test installs its own.
    void setSettingsStore(std::unique_ptr<SettingsStore> store);
    SettingsStore& settings();
    // Records the steps of start-up and shutdown as they happen (tests).
    void setTrace(std::function<void(const QString&)> trace);

    // ---- life cycle
    bool InitInstance(const Options& options);
    void ExitInstance();
    bool started() const { return m_started; }
    const Options& options() const { return m_options; }
    // End of session (SIGTERM, SIGINT): the main window closes without
    // questions and the normal shutdown follows.
    void RequestExit();
    bool exitRequested() const { return m_exitRequested; }

    // ---- registries, each with its own lock
    LockedObjectList<CChatRequest>& RequestQueue() { return m_requestQueue; }
    LockedObjectList<CBackgroundTask>& TaskList() { return m_taskList; }
    LockedObjectList<CChatSocket>& PrivateList() { return m_privateList; }
    LockedObjectList<CChatSocket>& GroupList() { return m_groupList; }
    LockedObjectList<CChatSocket>& PendingList() { return m_pendingList; }
    LockedObjectList<QObject>& TransferList() { return m_transferList; }
    LockedObjectList<CDirectoryRequest>& DirectoryQueue() { return m_directoryQueue; }
    LockedObjectList<QObject>& AlertList() { return m_alertList; }
    LockedObjectList<QObject>& AdConnectionList() { return m_adConnectionList; }
    // Directory queue upkeep; each takes the queue lock itself. Opcode 0 means
    // every request.
    void RemoveDirectoryRequests(char opcode);
    CDirectoryRequest* FindDirectoryRequest(char opcode);
    void MakeDirectoryRequestsDue(char opcode);
    // Appends a new request, due at once.
    CDirectoryRequest* AddDirectoryRequest(const QByteArray& payload, char opcode, int interval, int retries);
    // The directory server's address as the worker last resolved it, for the
    // reply socket's sender check and the sign-off.
    DirectoryServerAddress& DirectoryServer() { return m_directoryServer; }

    // The first connection (or queued mailed request) whose peer ID equals id
    // without regard to case, under the list's lock; null when none.
    CChatSocket* FindGroupConnection(const QString& id);
    CChatSocket* FindPrivateConnection(const QString& id);
    CChatRequest* FindQueuedRequest(const QString& id);

    // Guards the identity, mail and directory settings across threads.
    std::recursive_mutex& IdentityLock() { return m_identityLock; }

    // ---- cached flags (plain values, read from any thread)
    int GetDoNotDisturb() const { return m_doNotDisturb; }
    void SetDoNotDisturb(int on) { m_doNotDisturb = on ? 1 : 0; }
    int GetDirectoryEnabled() const { return m_directoryEnabled; }
    void SetDirectoryEnabled(int on) { m_directoryEnabled = on ? 1 : 0; }
    int GetAutoMailboxCheck() const { return m_mailboxAutoCheck; }
    void SetAutoMailboxCheck(int on) { m_mailboxAutoCheck = on ? 1 : 0; }
    int GetRequestDelay() const { return m_requestDelay; }
    void SetRequestDelay(int seconds) { m_requestDelay = seconds; }
    int GetMailboxCheckBusy() const { return m_mailboxCheckBusy; }
    void SetMailboxCheckBusy(int busy) { m_mailboxCheckBusy = busy ? 1 : 0; }
    int GetSoundsOn() const { return m_soundsOn; }
    void SetSoundsOn(int on) { m_soundsOn = on ? 1 : 0; }
    unsigned GetChatColor() const { return m_chatColor; }
    void SetChatColor(unsigned colour) { m_chatColor = colour; }
    int GetLoggingOn() const { return m_loggingOn; }
    void SetLoggingOn(int on) { m_loggingOn = on ? 1 : 0; }
    int GetShiftHeldAtStart() const { return m_shiftHeldAtStart; }
    // The "DIRECTORY" indicator: 0 until the first "w" reply of the directory
    // server, then 1 for the rest of the run.
    int GetDirectoryIndicator() const { return m_directoryIndicator; }
    void SetDirectoryIndicator(int on) { m_directoryIndicator = on ? 1 : 0; }

    // ---- branding values, fixed after start-up
    QString GetBrandName() const { return m_brandName; }
    QString GetAboutText() const { return m_aboutText; }
    // The "aimg" picture (palette and pixels, 4864 bytes), or empty for none.
    QByteArray GetAboutImage() const { return m_aboutImage; }
    // "Parlino", or the brand name and "by Parlino".
    QString GetProductTitle() const;
    // The open branding file while start-up creates the windows (they read
    // their own chunks); null once start-up has finished.
    CBrandingFile* GetBrandingFile() const { return m_brandingFile.get(); }
    // The help page: the branding file's "hurl" when it has one, otherwise
    // the setting helpAddress.
    QString GetHelpAddress();

    // ---- ports
    int chatPort = 18234;
    int filePort = 18235;
    int alertPort = 18232;
    int adPort = 18233;
    int directoryPort = 18231;

    // ---- the open contact list (created at start-up, alive for the run)
    CKibbitDoc* document() const { return m_document.get(); }

    // ---- views and windows
    IChatView* groupChatView() const { return m_groupChatView; }
    // The first chat view constructed registers itself; later calls are ignored.
    void registerChatView(IChatView* view);
    // The group chat view is going away (main window destroyed).
    void unregisterChatView(IChatView* view);
    void ShowStatusText(const QString& text);

    // ---- services of the program
    QString GetProgramFolder() const;
    void PrepareAdsFolder();
    void PrepareLogsFolder();
    void PlayNamedSound(const QString& fileName);
    void AskIdentity();
    void UpdateDirectoryRegistration();

    // ---- background tasks (UI thread)
    // Registers the task in TaskList (which owns it from now on) and starts it.
    void StartTask(CBackgroundTask* task);
    // The main frame's half-second sweep: every finished task gets OnDone,
    // leaves TaskList and is deleted.
    void SweepTasks();

    // ---- endpoints (null when the port was taken or the service is stopped)
    QTcpServer* chatListener() const;
    // The chat listener itself (the group chat's hub); null once it is gone.
    CChatListenSocket* chatListenSocket() const;
    QTcpServer* fileListener() const;
    QTcpServer* alertListener() const;
    QTcpServer* adListener() const;
    CDirectorySocket* directorySocket() const { return m_directorySocket.get(); }
    WorkerControl& MailboxPollerControl() { return m_mailboxControl; }
    WorkerControl& DirectoryWorkerControl() { return m_directoryControl; }

    // True once shutdown has begun; notices from worker threads are then
    // answered without being shown.
    bool exiting() const { return m_exiting; }

Q_SIGNALS:
    void statusTextChanged(const QString& text);

private:
    void trace(const QString& step);
    void ReadBranding();
    void CreateListeners();
    void CreateChatListener();
    void StartWorkers();
    void SignOffDirectory();
    void CloseConnectionsForExit();

    static CKibbitApp* s_instance;

    Options m_options;
    bool m_started = false;
    std::atomic<bool> m_exiting{false};
    bool m_exitRequested = false;

    AppUi* m_ui = nullptr;
    SoundPlayer* m_sound = nullptr;
    KeyboardState* m_keyboard = nullptr;
    Clock* m_clock = nullptr;
    UrlOpener* m_urlOpener = nullptr;
    std::unique_ptr<AppUi> m_defaultUi;
    std::unique_ptr<SoundPlayer> m_defaultSound;
    std::unique_ptr<KeyboardState> m_defaultKeyboard;
    std::unique_ptr<Clock> m_defaultClock;
    std::unique_ptr<UrlOpener> m_defaultUrlOpener;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<CKibbitDoc> m_document;
    std::function<void(const QString&)> m_trace;

    // Endpoints: chat, file, alert, ad listeners and the directory reply socket.
    // Owned until the group chat view takes it; deleted at exit when it has not.
    QPointer<CChatListenSocket> m_chatListener;
    std::unique_ptr<QTcpServer> m_fileListener;
    std::unique_ptr<QTcpServer> m_alertListener;
    std::unique_ptr<QTcpServer> m_adListener;
    std::unique_ptr<CDirectorySocket> m_directorySocket;
    DirectoryServerAddress m_directoryServer;

    WorkerControl m_directoryControl;
    WorkerControl m_mailboxControl;

    std::atomic<int> m_directoryEnabled{1};
    std::atomic<int> m_directoryIndicator{0};
    std::atomic<int> m_mailboxCheckBusy{0};
    std::atomic<int> m_requestDelay{20};
    std::atomic<int> m_mailboxAutoCheck{1};

    LockedObjectList<CChatRequest> m_requestQueue;
    LockedObjectList<CBackgroundTask> m_taskList;
    LockedObjectList<CChatSocket> m_privateList;
    LockedObjectList<CChatSocket> m_groupList;
    LockedObjectList<CChatSocket> m_pendingList;
    LockedObjectList<QObject> m_transferList;
    LockedObjectList<CDirectoryRequest> m_directoryQueue;
    LockedObjectList<QObject> m_alertList;
    LockedObjectList<QObject> m_adConnectionList;
    std::recursive_mutex m_identityLock;

    IChatView* m_groupChatView = nullptr;
    int m_shiftHeldAtStart = 0;
    std::atomic<int> m_doNotDisturb{0};
    std::atomic<int> m_soundsOn{1};
    std::atomic<unsigned> m_chatColor{7895160};
    std::unique_ptr<CBrandingFile> m_brandingFile;
    QString m_brandName;
    QString m_aboutText;
    QByteArray m_aboutImage;
    QString m_brandHelpAddress;
    bool m_hasBrandHelpAddress = false;
    std::atomic<int> m_loggingOn{1};
};
