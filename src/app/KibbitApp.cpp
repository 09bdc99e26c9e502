#include "app/KibbitApp.h"

#include "alerts/AlertsUi.h"
#include "app/AppKeys.h"
#include "base/files/BrandingFile.h"
#include "base/files/Folders.h"
#include "base/net/LocalAddress.h"
#include "base/platform/Services.h"
#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"
#include "base/text/Strings.h"
#include "base/ui/AppUi.h"
#include "base/ui/MessageBox.h"
#include "chat/ChatListenSocket.h"
#include "chat/ChatUi.h"
#include "chat/ChatViewApi.h"
#include "chat/PeerInfo.h"
#include "contacts/Chatter.h"
#include "contacts/ContactsUi.h"
#include "directory/DirectoryKeys.h"
#include "directory/DirectorySocket.h"
#include "filetransfer/FileTransferUi.h"
#include "portmapping/PortMappingKeys.h"
#include "portmapping/PortMappingTexts.h"
#include "prefs/PrefsUi.h"
#include "security/SecurityTexts.h"

#include <QCoreApplication>
#include <QFileInfo>

struct CKibbitApp::StandIns {
    struct Ui : AppUi, ChatUi, ContactsUi, PrefsUi, AlertsUi, FileTransferUi {
    };
    Ui ui;
    SilentSoundPlayer sound;
    NoKeyboard keyboard;
    Clock clock;
    NoUrlOpener urls;
};

CKibbitApp::Services CKibbitApp::WithStandIns(Services s, StandIns& standIns)
{
    if (!s.app) s.app = &standIns.ui;
    if (!s.chat) s.chat = &standIns.ui;
    if (!s.contacts) s.contacts = &standIns.ui;
    if (!s.prefs) s.prefs = &standIns.ui;
    if (!s.alerts) s.alerts = &standIns.ui;
    if (!s.files) s.files = &standIns.ui;
    if (!s.sound) s.sound = &standIns.sound;
    if (!s.keyboard) s.keyboard = &standIns.keyboard;
    if (!s.clock) s.clock = &standIns.clock;
    if (!s.urls) s.urls = &standIns.urls;
    if (!s.settings) s.settings = std::make_unique<SettingsStore>();
    return s;
}

CKibbitApp::CKibbitApp(Services services)
    : m_standIns(std::make_unique<StandIns>())
    , m_services(WithStandIns(std::move(services), *m_standIns))
    , m_trace(std::move(m_services.trace))
    , m_settings(std::move(m_services.settings))
    , m_ports()
    , m_localAddress()
    , m_identity(*m_settings)
    , m_security(*m_settings, *m_services.clock)
    , m_prompts()
    , m_notices(*m_services.app, m_prompts, m_flags.doNotDisturb)
    , m_sounds(*m_services.sound, m_flags.soundsOn)
    , m_directory(
          DirectoryService::Context{m_identity, m_flags, *m_services.clock, m_localAddress, *m_services.app, m_ports})
    , m_chat(ChatEngine::Context{m_identity, m_flags, *m_services.chat, m_notices, m_prompts, m_sounds,
                                 *m_services.clock, m_localAddress, m_ports, m_pendingBytes, m_security})
    , m_files(FileTransfers::Context{m_identity, m_flags, *m_services.files, m_notices, m_sounds, m_localAddress,
                                     m_ports, m_pendingBytes, m_security})
    , m_mailbox(
          MailboxPoller::Context{m_identity, m_flags, m_notices, m_localAddress, m_chat.connections(), QString(), 60})
    , m_ads(AdDelivery::Context{&m_pendingBytes, {}})
    , m_document(CKibbitDoc::Context{*m_services.contacts, *m_settings, &m_directory.queue(),
                                     [this] { return m_exitRequested; }})
    , m_alerts(AlertService::Context{m_identity, *m_settings, m_flags, *m_services.alerts, m_notices, m_sounds,
                                     *m_services.clock, m_localAddress,
                                     [this](const QString& name, const QString& text, unsigned colour) {
                                         m_chat.addGroupLine(name, text, colour);
                                     },
                                     m_ports, m_pendingBytes, m_security})
    , m_preferences(PreferencesContext{*m_settings, m_identity, m_flags, &m_directory,
                                       [this] { m_document.UpdateAllViews(nullptr, Hint::ChatFonts); },
                                       [this](bool on) {
                                           if (on) {
                                               StartPortMapping();
                                           } else {
                                               m_portMapping.stop(PortMappingText::TurnedOff);
                                           }
                                       }})
    , m_notifier(DesktopNotifier::Context{*m_settings, m_flags.doNotDisturb})
    , m_attention(m_notifier)
    , m_windowServices(WindowServices{*m_settings,
                                      m_flags,
                                      m_identity,
                                      m_sounds,
                                      m_notices,
                                      *m_services.keyboard,
                                      *m_services.urls,
                                      *m_services.clock,
                                      m_localAddress,
                                      m_chat,
                                      m_document,
                                      m_tasks,
                                      m_directory,
                                      m_branding,
                                      *m_services.chat,
                                      *m_services.contacts,
                                      *m_services.prefs,
                                      m_preferences,
                                      m_ads,
                                      [this] { return GetBrandingFile(); },
                                      &m_alerts})
{
    m_settings->useKeyring(&m_keyring);
    m_chat.setContactBook(&m_document);
    // A peer's key is checked against the key of the contact its ID or address names.
    m_security.setKeyOwnerLookup([this](const QString& token) {
        const CChatter* contact = m_document.FindByIdOrAddress(token);
        return contact ? contact->GetId().text() : QString();
    });
    m_directory.setPresenceSink(&m_document);
    m_directory.setAskIdentity([this] { AskIdentity(); });
    m_directory.setExitRequested([this] { return m_exitRequested; });
    m_notices.setDoNotDisturbLines([this](const QString& speaker, const QString& text, unsigned colour) {
        m_chat.addGroupLine(speaker, text, colour);
    });
    m_chat.setAttention(ChatEngine::Attention{
        [this](QObject* connection, const CChatRequest& request) {
            m_attention.promptPosted(DesktopNotifier::Kind::ChatRequest, request.GetNickName(), request.GetId(),
                                     QString(), connection);
        },
        [this](QObject* connection) { m_attention.promptSettled(connection); },
        [this](ChatViewApi* view, int lines, const QString& nickName, const QString& id, const QString& text) {
            m_attention.linesArrived(view, lines, nickName, id, text);
        },
        [this](const CChatRequest& request) { m_attention.mailedRequestShown(request); },
        [this](const CChatRequest& request) { m_attention.promptSettled(&request); }});
    m_files.setAttention(FileTransfers::Attention{
        [this](QObject* connection, const QString& nickName, const QString& id, const QString& fileName) {
            m_attention.promptPosted(DesktopNotifier::Kind::FileOffer, nickName, id, fileName, connection);
        },
        [this](QObject* connection) { m_attention.promptSettled(connection); }});
    m_fileSending.chooseFile = [this](QObject* owner) { return m_files.ChooseFileToSend(owner); };
    m_fileSending.send = [this](QObject* owner, const QString& path, const FileRecipient& r) {
        return m_files.SendFile(owner, path, r.id, r.address);
    };
    m_windowServices.files = &m_fileSending;
    m_windowServices.security = &m_security;
    m_windowServices.attention = &m_attention;
    m_attention.setContacts(&m_document);
    m_windowServices.mainWindowClosed = [this] { MainWindowClosed(); };
    m_windowServices.reachability = [this] { return reachability().text(); };
    connect(&m_portMapping, &PortMapper::resultChanged, this, &CKibbitApp::PortMappingChanged);
}

CKibbitApp::~CKibbitApp()
{
    if (m_started) ExitInstance();
    // The notifier goes before the subsystems that would tell it of what
    // their last connections leave.
    m_chat.setAttention({});
    m_files.setAttention({});
    // Whatever a run that never started (or a test) left in the registries.
    m_directory.queue().RemoveDirectoryRequests(0);
    m_chat.connections().RequestQueue().deleteAll();
}

void CKibbitApp::trace(const QString& step)
{
    if (m_trace) m_trace(step);
}

// ---------------------------------------------------------------- start-up

bool CKibbitApp::InitInstance(const Options& options)
{
    m_options = options;
    m_localAddress.setListenAddress(options.listenAddress);

    // 1. Shift held while the program starts: no automatic mailbox checks this run.
    m_flags.shiftHeldAtStart = m_services.keyboard->shiftDown() ? 1 : 0;
    trace(QStringLiteral("keyboard"));

    // Start-up's notices wait in the prompt queue until every service is up:
    // a box nobody closes must not keep the program off the network.
    m_prompts.hold();

    // 2. The settings store. Its secrets are fetched from the keyring once the
    // main window is up: the keyring may take a while to answer (or to start),
    // and nothing before the window needs them.
    SettingsStore& s = *m_settings;
    s.setKeyringUnavailableHandler([this] {
        m_notices.PostNotice(nullptr, Text::KeyringUnavailable, Text::Parlino, Mb::Ok | Mb::IconExclamation);
    });
    trace(QStringLiteral("settings"));

    // 3. The socket layer needs no initialisation here.

    // 4. Branding file.
    ReadBranding();
    trace(QStringLiteral("branding"));

    // 5. Cached settings.
    m_flags.doNotDisturb = s.readInt(Keys::DoNoDisturb) ? 1 : 0;
    m_flags.soundsOn = s.readInt(Keys::playSounds) ? 1 : 0;
    m_flags.chatColor = static_cast<unsigned>(s.readInt(Keys::chatColor));
    m_flags.loggingOn = s.readInt(Keys::loggingOn) ? 1 : 0;
    trace(QStringLiteral("cached settings"));

    // 6-10. The main window with its views, and the list to show.
    if (!m_services.app->createMainWindow()) {
        m_brandingFile.reset();
        m_prompts.release();
        trace(QStringLiteral("main window failed"));
        return false;
    }
    trace(QStringLiteral("main window"));
    // What notifications show (the icon looked up in the theme, or drawn),
    // and the bus they go by, once the window is up: nothing notifies before it.
    m_notifier.setAppearance(NotificationAppearance(m_branding.productTitle()));
    m_notifier.start();
    // The secrets, before the mailbox thread and the directory need them.
    s.loadSecrets();
    trace(QStringLiteral("secrets"));
    // Before any listener: every connection is made with the key.
    LoadSecurityKey();

    // 11-12. The mailbox control block.
    m_flags.mailboxCheckBusy = 0;
    m_flags.requestDelay = s.readInt(Keys::requestDelay);
    m_flags.mailboxAutoCheck = m_flags.shiftHeldAtStart ? 0 : (s.readInt(Keys::requestLoop) ? 1 : 0);

    // 13-18. Mailbox poller, listeners, directory socket and worker.
    CreateListeners();
    // Once the ports listen, the router is asked to forward them (on a worker).
    StartPortMapping();

    // 19. Folders; the partial files of cut-off transfers kept no longer than they may be.
    PrepareAdsFolder();
    PrepareLogsFolder();
    m_files.StartSweeping();
    trace(QStringLiteral("folders"));

    // 20. Directory use, then the identity: asked for when none is stored.
    // Nothing that asks the user runs before this point, so a box left open
    // never keeps the program off the network or out of the directory. A
    // main window closed during start-up (the keyring may keep it waiting)
    // ends the run once start-up returns: nothing more is asked or announced.
    m_flags.directoryEnabled = s.readInt(Keys::useDirectory) ? 1 : 0;
    const bool newUser = m_identity.id().isEmpty();
    if (!newUser && !m_exitRequested) {
        trace(QStringLiteral("directory registration"));
        m_directory.UpdateDirectoryRegistration();
    }
    // 9. The list named on the command line, else the last list, else a new
    // one; one that cannot be read is told in a box, after the services.
    if (!m_exitRequested) m_document.OpenInitialList(options.listFile);
    if (newUser && !m_exitRequested) {
        trace(QStringLiteral("ask identity"));
        AskIdentity();
    }
    // A list the last run kept at an exit nobody was asked about, offered
    // once the program is up (its ports listen while the question waits).
    if (!m_exitRequested) m_document.OfferRecoveredList();
    if (ChatViewApi* group = m_chat.groupChatView()) group->FocusEntry();

    // 21. Start-up is over: the branding file is closed, and the notices of
    // start-up show.
    m_brandingFile.reset();
    trace(m_exitRequested ? QStringLiteral("ended during start-up") : QStringLiteral("started"));
    m_started = true;
    if (m_handedList && !m_exitRequested) openHandedList(*std::exchange(m_handedList, std::nullopt));
    m_prompts.release();
    return true;
}

void CKibbitApp::MainWindowClosed()
{
    // Once the event loop runs it is told to end; before, there is no loop to
    // tell (a quit would be lost, and a loop of start-up's own, the keyring's,
    // would end early): start-up sees the request and main() goes to the
    // shutdown instead of the event loop.
    if (m_started) {
        QCoreApplication::exit(0);
        return;
    }
    trace(QStringLiteral("main window closed during start-up"));
    m_exitRequested = true;
}

void CKibbitApp::ReadBranding()
{
    // Values of an earlier start in this process do not carry over.
    m_brandingFile.reset();
    m_branding = BrandingValues{};
    m_flags.appCode = 'w';

    auto file = std::make_unique<CBrandingFile>();
    // No file, an unreadable one or a wrong signature: the program runs unbranded.
    if (!file->Open(AppFolders::brandingFile())) return;

    file->ReadChunkText(Branding::AppName, m_branding.brandName);
    QByteArray data;
    if (file->ReadChunk(Branding::DirectoryServer, &data) >= 0) {
        const QString server = Branding::ChunkText(data);
        if (!server.isEmpty()) m_identity.writeText(Keys::directoryServerV2, server);
    }
    if (file->ReadChunk(Branding::DirectoryPort, &data) >= 0) {
        const QByteArray text = Branding::ChunkText(data).toLocal8Bit();
        if (!text.isEmpty()) m_identity.writeInt(Keys::directoryServerPortV2, Branding::LeadingDecimal(text));
    }
    if (file->ReadChunk(Branding::AppCode, &data) > 0 && data[0] != '\0') m_flags.appCode = data[0];
    file->ReadChunkText(Branding::AboutText, m_branding.aboutText);
    // A picture cut short has no pixels to show for its lower rows: the About
    // box keeps its own picture then. Bytes past the picture are ignored.
    if (file->ReadChunk(Branding::AboutImage, &data) >= Branding::AboutImageBytes) {
        m_branding.aboutImage = data.left(Branding::AboutImageBytes);
    }
    // The main frame asks for the help page later, when the file is closed.
    m_branding.hasHelpAddress = file->ReadChunkText(Branding::HelpUrl, m_branding.helpAddress);
    m_brandingFile = std::move(file);
}

void CKibbitApp::CreateListeners()
{
    m_mailbox.Start();
    trace(QStringLiteral("mailbox thread"));

    m_chat.CreateChatListener();
    trace(QStringLiteral("chat listener"));
    m_files.Listen(static_cast<quint16>(m_ports.file));
    trace(QStringLiteral("file listener"));
    m_alerts.CreateAlertListener();
    trace(QStringLiteral("alert listener"));

    // The worker's first pass comes before step 20 reads the setting again:
    // with directory services off it must already send nothing.
    m_flags.directoryEnabled = m_settings->readInt(Keys::useDirectory) ? 1 : 0;
    m_directory.OpenReplySocket(m_localAddress.bindAddress());
    m_directory.StartWorker();
    trace(QStringLiteral("directory socket and worker"));

    m_ads.CreateAdListener(m_localAddress.bindAddress(), static_cast<quint16>(m_ports.ad));
    trace(QStringLiteral("ad listener"));
}

void CKibbitApp::StartPortMapping()
{
    if (m_settings->readInt(Keys::usePortMapping) == 0) {
        m_portMapping.stop(PortMappingText::TurnedOff);
        trace(QStringLiteral("port mapping off"));
        return;
    }
    // A port another program holds is not forwarded here: what arrives
    // through the router would reach that program.
    const auto listening = [this](const PortMappingRequest& port) {
        if (port.protocol == MappingProtocol::Udp) {
            return m_directory.socket() && m_directory.socket()->state() == QAbstractSocket::BoundState;
        }
        const ServiceListener* listener = port.internalPort == m_ports.chat   ? chatListener()
                                          : port.internalPort == m_ports.file ? fileListener()
                                                                              : alertListener();
        return listener && listener->isListening();
    };
    PortMapper::Options options;
    for (const PortMappingRequest& port :
         PortMapper::ProgramPorts(m_ports.chat, m_ports.file, m_ports.alert, m_ports.directoryReply)) {
        if (listening(port)) options.requests.append(port);
    }
    options.localAddress = m_localAddress.listenAddress();
    m_portMapping.start(std::move(options));
    trace(QStringLiteral("port mapping"));
}

Reachability CKibbitApp::reachability() const { return reachabilityWith(m_portMapping.result()); }

Reachability CKibbitApp::reachabilityWith(const PortMappingResult& result) const
{
    const quint32 local = m_localAddress.localAddressValue();
    return JudgeReachability(result, local ? QHostAddress(local) : QHostAddress(), static_cast<quint16>(m_ports.chat));
}

void CKibbitApp::PortMappingChanged(const PortMappingResult& result)
{
    LocalAddressService& local = m_localAddress;
    if (local.GetLocalAddress().isEmpty()) local.RefreshLocalAddress();
    const Reachability reach = reachabilityWith(result);
    // What a peer outside (and the directory) is told, before and after.
    const LocalAddressService::Announced before = local.GetAnnouncedAddress({}, m_ports.chat);
    if (reach.how == Reachability::How::Mapped) {
        local.setOutside(reach.address, reach.chatPort);
    } else {
        local.setOutside({}, 0);
    }
    const bool changed = local.GetAnnouncedAddress({}, m_ports.chat) != before;
    // Told on the program's output when it changes (a user's first question
    // when nobody can call).
    if (reach != m_toldReachability && !reach.text().isEmpty()) {
        qInfo().noquote() << "Parlino:" << reach.text() << "(" + DescribeResult(result) + ")";
    }
    m_toldReachability = reach;
    if (!m_flags.directoryEnabled.load() || m_identity.id().isEmpty()) return;
    // The registration carries the port others reach; answers the router
    // dropped before it forwarded the reply port are asked for again.
    const bool repliesLetIn = result.externalPort(MappingProtocol::Udp, static_cast<quint16>(m_ports.directoryReply));
    if (changed || repliesLetIn) m_directory.queue().MakeDirectoryRequestsDue(0);
}

ServiceListener* CKibbitApp::chatListener() const
{
    CChatListenSocket* listener = m_chat.chatListenSocket();
    return listener ? listener->server() : nullptr;
}

CChatListenSocket* CKibbitApp::chatListenSocket() const { return m_chat.chatListenSocket(); }

// ---------------------------------------------------------------- shutdown

void CKibbitApp::RequestExit()
{
    trace(QStringLiteral("exit requested"));
    m_exitRequested = true;
    // Nobody is asked at this exit: the list's changes are kept before the
    // main window closes it.
    m_document.KeepChangesForExit();
    m_services.app->closeMainWindowForExit();
}

void CKibbitApp::ExitInstance()
{
    if (!m_started) return;
    m_started = false;
    m_notices.setExiting();
    m_prompts.close();
    trace(QStringLiteral("exit"));
    SettingsStore& s = *m_settings;

    // The list is closed (lastDocument written) unless the main window did it.
    if (!m_document.IsClosed()) {
        m_document.KeepChangesForExit();
        m_document.OnCloseDocument();
    }

    // 1. Branding values.
    m_branding.aboutImage.clear();

    // 2. The cached settings that are kept only in memory while the program runs.
    s.writeInt(Keys::DoNoDisturb, m_flags.doNotDisturb);
    s.writeInt(Keys::playSounds, m_flags.soundsOn);
    s.writeInt(Keys::requestDelay, m_flags.requestDelay);
    s.writeInt(Keys::requestLoop, m_flags.mailboxAutoCheck);
    s.sync();
    trace(QStringLiteral("cached settings written"));

    // 3. Worker threads: the mailbox poller first, then the directory worker.
    m_mailbox.Stop();
    trace(QStringLiteral("mailbox thread stopped"));
    m_directory.StopWorker();
    trace(QStringLiteral("directory worker stopped"));
    // The router forgets the mappings now rather than when their leases end
    // (a few seconds at most, each question to it being bounded).
    m_portMapping.stop(PortMappingText::Ended);
    trace(QStringLiteral("port mappings removed"));

    // 4. Directory requests and the reply socket.
    m_directory.CloseReplySocket();
    trace(QStringLiteral("directory socket closed"));

    // 5. Sign off from the directory.
    m_directory.SignOffDirectory();
    trace(QStringLiteral("signed off"));

    // 6. Background tasks: deleting one stops it and waits for its thread.
    m_tasks.DeleteAll();
    trace(QStringLiteral("tasks deleted"));

    // 7-9. Every live connection, then the listeners.
    // File transfers: closed and deleted, unfinished received files removed.
    m_files.CloseAll();
    // Alert connections closed and deleted, then the alert listener.
    m_alerts.CloseAlertsForExit();
    m_ads.CloseAdConnectionsForExit();
    // Private windows closed, group and pending connections deleted.
    m_chat.connections().CloseChatConnectionsForExit();
    // Windows whose peer left stay open without a connection: they go too.
    m_services.chat->closeChatWindows();
    // The listener goes with the group chat view; here when no view took it.
    m_chat.DestroyChatListener();
    trace(QStringLiteral("connections closed"));
}

// ---------------------------------------------------------------- the rest

void CKibbitApp::PrepareAdsFolder()
{
    const QString folder = AppFolders::adsFolder();
    EnsureFolder(folder);
    DeleteFilesEndingWith(folder, QStringLiteral(".AD"));
}

void CKibbitApp::PrepareLogsFolder()
{
    const QString folder = AppFolders::logsFolder();
    EnsureFolder(folder);
    if (m_settings->readInt(Keys::deleteLogsOnOpen)) {
        // The group log of this run is open already: deleting it would lose
        // every line of the run, so it is emptied and begins anew instead.
        QStringList keep;
        if (CChatListenSocket* listener = chatListenSocket(); listener && listener->GetLogFile()) {
            keep << QFileInfo(listener->GetLogFile()->fileName()).absoluteFilePath();
            listener->RestartGroupLog();
        }
        DeleteFilesEndingWith(folder, QStringLiteral(".txt"), keep);
    }
}

void CKibbitApp::LoadSecurityKey()
{
    const StoredIdentityKey stored = m_security.load(AppFolders::dataFolder());
    trace(QStringLiteral("security key"));
    if (!stored.tellUser) return;
    // A new key outside the keyring, or the key locked in it: the user is
    // told once, in the notice's turn, when the program is up.
    QString text;
    switch (stored.where) {
    case StoredIdentityKey::Where::File:
        text = SecurityText::KeyInFile.arg(SecurityService::KeyFilePath(AppFolders::dataFolder()));
        break;
    case StoredIdentityKey::Where::Locked:
        text = SecurityText::KeyLocked.arg(m_security.ownFingerprint());
        break;
    default:
        text = SecurityText::KeyThisRunOnly;
        break;
    }
    m_notices.PostNotice(nullptr, text, Text::Parlino, Mb::Ok | Mb::IconInformation);
}

void CKibbitApp::AskIdentity() { ::AskIdentity(m_preferences, *m_services.prefs); }

void CKibbitApp::openHandedList(const QString& path)
{
    if (!m_started) {
        if (!m_exitRequested) m_handedList = path;
        return;
    }
    m_services.app->raiseMainWindow();
    if (path.isEmpty()) return;
    // Its question about the list on screen never opens inside another dialog.
    m_prompts.post(&m_document, [this, path] {
        m_document.OpenDocumentFile(path);
        return 0;
    });
}
