#pragma once

#include "ads/AdDelivery.h"
#include "alerts/AlertService.h"
#include "base/keyring/KeyringClient.h"
#include "base/net/LocalAddress.h"
#include "base/net/ServiceListener.h"
#include "base/platform/NamedSounds.h"
#include "base/settings/CachedFlags.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"
#include "base/ui/Notices.h"
#include "base/ui/PromptQueue.h"
#include "base/wire/ByteBudget.h"
#include "chat/ChatEngine.h"
#include "contacts/FileSending.h"
#include "contacts/KibbitDoc.h"
#include "directory/DirectoryService.h"
#include "filetransfer/FileTransfers.h"
#include "mailrequests/BackgroundTasks.h"
#include "mailrequests/MailboxPoller.h"
#include "notifications/DesktopNotifier.h"
#include "portmapping/PortMapper.h"
#include "portmapping/Reachability.h"
#include "prefs/PreferencesValues.h"
#include "security/SecurityService.h"
#include "windows/DesktopAttention.h"
#include "windows/WindowServices.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AlertsUi;
class AppUi;
class CBrandingFile;
class CChatListenSocket;
class ChatUi;
class Clock;
class ContactsUi;
class FileTransferUi;
class KeyboardState;
class PrefsUi;
class SoundPlayer;
class UrlOpener;

// The one application object, on top of everything: it owns every part of
// the program, hands each the services it needs when it is made, and runs
// start-up and shutdown in their fixed order. Nothing below includes it.
class CKibbitApp : public QObject
{
    Q_OBJECT
public:
    struct Options {
        QHostAddress listenAddress;  // null: all local addresses
        QString listFile;            // a list named on the command line, or empty
    };

    // The platform and the user interface, handed in by main() (or a test).
    // A missing piece gets a silent stand-in; a missing store is the user's own.
    struct Services {
        AppUi* app = nullptr;
        ChatUi* chat = nullptr;
        ContactsUi* contacts = nullptr;
        PrefsUi* prefs = nullptr;
        AlertsUi* alerts = nullptr;
        FileTransferUi* files = nullptr;
        SoundPlayer* sound = nullptr;
        KeyboardState* keyboard = nullptr;
        Clock* clock = nullptr;
        UrlOpener* urls = nullptr;
        std::unique_ptr<SettingsStore> settings;
        // Records the steps of start-up and shutdown as they happen (tests).
        std::function<void(const QString&)> trace;
    };

    explicit CKibbitApp(Services services);
    ~CKibbitApp() override;
    CKibbitApp(const CKibbitApp&) = delete;
    CKibbitApp& operator=(const CKibbitApp&) = delete;

    void setTrace(std::function<void(const QString&)> trace) { m_trace = std::move(trace); }

    // ---- life cycle
    bool InitInstance(const Options& options);
    void ExitInstance();
    bool started() const { return m_started; }
    // End of session (SIGTERM, SIGINT): the main window closes without
    // questions and the normal shutdown follows.
    void RequestExit();
    // The main window is gone (closed by the user, or for the exit): the run
    // ends, also when that happens during start-up.
    void MainWindowClosed();
    bool exitRequested() const { return m_exitRequested; }

    // ---- the parts, for main() and the tests
    SettingsStore& settings() { return *m_settings; }
    KeyringClient& keyring() { return m_keyring; }
    LocalAddressService& localAddress() { return m_localAddress; }
    CachedFlags& flags() { return m_flags; }
    UserIdentity& identity() { return m_identity; }
    PromptQueue& prompts() { return m_prompts; }
    NoticeService& notices() { return m_notices; }
    NamedSounds& sounds() { return m_sounds; }
    DirectoryService& directory() { return m_directory; }
    // The router's port mappings: what others can reach (result(), resultChanged).
    PortMapper& portMapping() { return m_portMapping; }
    // Whether others can reach this program, judged from its address and
    // the router's mappings.
    Reachability reachability() const;
    ChatEngine& chat() { return m_chat; }
    ChatConnections& connections() { return m_chat.connections(); }
    FileTransfers& files() { return m_files; }
    BackgroundTasks& tasks() { return m_tasks; }
    MailboxPoller& mailbox() { return m_mailbox; }
    AdDelivery& ads() { return m_ads; }
    AlertService& alerts() { return m_alerts; }
    SecurityService& security() { return m_security; }
    CKibbitDoc* document() { return &m_document; }
    const BrandingValues& branding() const { return m_branding; }
    const PreferencesContext& preferences() const { return m_preferences; }
    DesktopNotifier& notifier() { return m_notifier; }
    DesktopAttention& attention() { return m_attention; }
    // What every window is made with.
    const WindowServices& windowServices() const { return m_windowServices; }
    // The open branding file while start-up creates the windows (they read
    // their own chunks); null once start-up has finished.
    CBrandingFile* GetBrandingFile() const { return m_brandingFile.get(); }

    // ---- endpoints (null when the port was taken or the service is stopped)
    ServiceListener* chatListener() const;
    CChatListenSocket* chatListenSocket() const;
    ServiceListener* fileListener() const { return m_files.listener(); }
    ServiceListener* alertListener() const { return m_alerts.listener(); }
    ServiceListener* adListener() const { return m_ads.listener(); }

    // ---- the steps other parts ask for
    void PrepareAdsFolder();
    void PrepareLogsFolder();
    // The first-run identity dialog; a new identity renews the registration.
    void AskIdentity();
    // A later start of the program handed its list over (empty: none): the
    // main window comes up, and the list opens as File > Open opens it, in
    // the prompt queue's turn. One handed over during start-up waits for it.
    void openHandedList(const QString& path);

private:
    void trace(const QString& step);
    void ReadBranding();
    void CreateListeners();
    // Asks the router to forward the ports whose listener is up, unless the
    // setting usePortMapping is 0.
    void StartPortMapping();
    // The router mapped (or stopped mapping) the ports: peers outside are
    // told the new outside address, the directory hears the new port, and
    // what waited for a reply the router let in is asked again.
    void PortMappingChanged(const PortMappingResult& result);
    Reachability reachabilityWith(const PortMappingResult& result) const;
    void LoadSecurityKey();

    // Silent stand-ins for the services main() or a test did not hand in.
    struct StandIns;
    static Services WithStandIns(Services services, StandIns& standIns);
    std::unique_ptr<StandIns> m_standIns;
    Services m_services;
    std::function<void(const QString&)> m_trace;
    // The keyring helper's client, made before the settings that keep their
    // secrets with it, and ended after them.
    KeyringClient m_keyring;
    std::unique_ptr<SettingsStore> m_settings;

    Options m_options;
    bool m_started = false;
    bool m_exitRequested = false;
    Reachability m_toldReachability;
    // The last list handed over before start-up was done.
    std::optional<QString> m_handedList;

    // Created at once, in the order they depend on each other.
    CachedFlags m_flags;
    const PortNumbers m_ports;
    LocalAddressService m_localAddress;
    // What strangers' unfinished messages may hold, all connections together.
    ByteBudget m_pendingBytes;
    UserIdentity m_identity;
    SecurityService m_security;
    PromptQueue m_prompts;
    NoticeService m_notices;
    NamedSounds m_sounds;
    DirectoryService m_directory;
    PortMapper m_portMapping;
    ChatEngine m_chat;
    FileTransfers m_files;
    FileSendingHooks m_fileSending;
    BackgroundTasks m_tasks;
    MailboxPoller m_mailbox;
    AdDelivery m_ads;
    CKibbitDoc m_document;
    AlertService m_alerts;
    BrandingValues m_branding;
    PreferencesContext m_preferences;
    DesktopNotifier m_notifier;
    DesktopAttention m_attention;
    WindowServices m_windowServices;

    std::unique_ptr<CBrandingFile> m_brandingFile;
};
