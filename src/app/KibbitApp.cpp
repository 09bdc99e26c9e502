#include "app/KibbitApp.h"

#include "app/AppUi.h"
#include "app/BrandingFile.h"
#include "app/ChatViewApi.h"
#include "app/Folders.h"
#include "app/LocalAddress.h"
#include "app/MessageBox.h"
#include "app/Notices.h"
#include "app/PortListener.h"
#include "app/Services.h"
#include "app/SettingsKeys.h"
#include "app/SettingsStore.h"
#include "app/Strings.h"
#include "chat/ChatConnections.h"
#include "chat/ChatListenSocket.h"
#include "chat/PeerInfo.h"
#include "contacts/KibbitDoc.h"
#include "directory/DirectorySocket.h"
#include "directory/DirectoryWorker.h"
#include "mailrequests/BackgroundTask.h"
#include "mailrequests/MailboxPoller.h"

#include <QFileInfo>

std::atomic<char> appCode{'w'};

CKibbitApp* CKibbitApp::s_instance = nullptr;

CKibbitApp::CKibbitApp()
{
    Q_ASSERT(!s_instance);
    s_instance = this;
}

CKibbitApp::~CKibbitApp()
{
    if (m_started) ExitInstance();
    // Whatever an object that never started (or a test) left in the registries.
    RemoveDirectoryRequests(0);
    m_requestQueue.deleteAll();
    if (s_instance == this) s_instance = nullptr;
}

CKibbitApp* CKibbitApp::instance() { return s_instance; }

// ---------------------------------------------------------------- services

void CKibbitApp::setUi(AppUi* ui) { m_ui = ui; }

AppUi& CKibbitApp::ui() const
{
    if (m_ui) return *m_ui;
    auto* self = const_cast<CKibbitApp*>(this);
    if (!self->m_defaultUi) self->m_defaultUi = std::make_unique<AppUi>();
    return *self->m_defaultUi;
}

void CKibbitApp::setSoundPlayer(SoundPlayer* player) { m_sound = player; }

SoundPlayer& CKibbitApp::soundPlayer() const
{
    if (m_sound) return *m_sound;
    auto* self = const_cast<CKibbitApp*>(this);
    if (!self->m_defaultSound) self->m_defaultSound = std::make_unique<SilentSoundPlayer>();
    return *self->m_defaultSound;
}

void CKibbitApp::setKeyboard(KeyboardState* keyboard) { m_keyboard = keyboard; }

KeyboardState& CKibbitApp::keyboard() const
{
    if (m_keyboard) return *m_keyboard;
    auto* self = const_cast<CKibbitApp*>(this);
    if (!self->m_defaultKeyboard) self->m_defaultKeyboard = std::make_unique<NoKeyboard>();
    return *self->m_defaultKeyboard;
}

void CKibbitApp::setClock(Clock* clock) { m_clock = clock; }

Clock& CKibbitApp::clock() const
{
    if (m_clock) return *m_clock;
    auto* self = const_cast<CKibbitApp*>(this);
    if (!self->m_defaultClock) self->m_defaultClock = std::make_unique<Clock>();
    return *self->m_defaultClock;
}

void CKibbitApp::setUrlOpener(UrlOpener* opener) { m_urlOpener = opener; }

UrlOpener& CKibbitApp::urlOpener() const
{
    if (m_urlOpener) return *m_urlOpener;
    auto* self = const_cast<CKibbitApp*>(this);
    if (!self->m_defaultUrlOpener) self->m_defaultUrlOpener = std::make_unique<NoUrlOpener>();
    return *self->m_defaultUrlOpener;
}

void CKibbitApp::setSettingsStore(std::unique_ptr<SettingsStore> store) { m_settings = std::move(store); }

SettingsStore& CKibbitApp::settings()
{
    if (!m_settings) m_settings = std::make_unique<SettingsStore>();
    return *m_settings;
}

void CKibbitApp::setTrace(std::function<void(const QString&)> trace) { m_trace = std::move(trace); }

void CKibbitApp::trace(const QString& step)
{
    if (m_trace) m_trace(step);
}

// ---------------------------------------------------------------- start-up

bool CKibbitApp::InitInstance(const Options& options)
{
    m_options = options;
    LocalAddressService::instance().setListenAddress(options.listenAddress);
    // The worker threads read the clock: it exists before any of them starts.
    clock();

    // 1. Shift held while the program starts: no automatic mailbox checks this run.
    m_shiftHeldAtStart = keyboard().shiftDown() ? 1 : 0;
    trace(QStringLiteral("keyboard"));

    // 2. The settings store, with the secrets fetched from the keyring once.
    SettingsStore& s = settings();
    s.setKeyringUnavailableHandler(
        [] { ShowNotice(nullptr, Text::KeyringUnavailable, Text::Parlino, Mb::Ok | Mb::IconExclamation); });
    s.loadSecrets();
    trace(QStringLiteral("settings"));

    // 3. The socket layer needs no initialisation here.

    // 4. Branding file.
    ReadBranding();
    trace(QStringLiteral("branding"));

    // 5. Cached settings.
    m_doNotDisturb = s.readInt(Keys::DoNoDisturb) ? 1 : 0;
    m_soundsOn = s.readInt(Keys::playSounds) ? 1 : 0;
    m_chatColor = static_cast<unsigned>(s.readInt(Keys::chatColor));
    m_loggingOn = s.readInt(Keys::loggingOn) ? 1 : 0;
    trace(QStringLiteral("cached settings"));

    // 6-10. The document, the main window with its views, and the list to show.
    m_document = std::make_unique<CKibbitDoc>();
    if (!ui().createMainWindow()) {
        m_brandingFile.reset();
        trace(QStringLiteral("main window failed"));
        return false;
    }
    trace(QStringLiteral("main window"));
    // 9. The list named on the command line, else the last list, else a new one.
    m_document->OpenInitialList(options.listFile);

    // 11-12. Ports and the mailbox control block.
    m_mailboxCheckBusy = 0;
    m_requestDelay = s.readInt(Keys::requestDelay);
    m_mailboxAutoCheck = m_shiftHeldAtStart ? 0 : (s.readInt(Keys::requestLoop) ? 1 : 0);

    // 13-18. Mailbox poller, listeners, directory socket and worker.
    CreateListeners();

    // 19. Folders.
    PrepareAdsFolder();
    PrepareLogsFolder();
    trace(QStringLiteral("folders"));

    // 20. Directory use, then the identity: asked for when none is stored.
    m_directoryEnabled = s.readInt(Keys::useDirectory) ? 1 : 0;
    QString id;
    {
        std::lock_guard g(m_identityLock);
        id = s.readText(Keys::EmailAddress);
    }
    if (id.isEmpty()) {
        trace(QStringLiteral("ask identity"));
        AskIdentity();
    } else {
        trace(QStringLiteral("directory registration"));
        UpdateDirectoryRegistration();
    }
    if (m_groupChatView) m_groupChatView->FocusEntry();

    // 21. Start-up is over: the branding file is closed.
    m_brandingFile.reset();
    trace(QStringLiteral("started"));
    m_started = true;
    return true;
}

void CKibbitApp::ReadBranding()
{
    // Values of an earlier start in this process do not carry over.
    m_brandingFile.reset();
    m_brandName.clear();
    m_aboutText.clear();
    m_aboutImage.clear();
    m_brandHelpAddress.clear();
    m_hasBrandHelpAddress = false;
    appCode = 'w';

    auto file = std::make_unique<CBrandingFile>();
    // No file, an unreadable one or a wrong signature: the program runs unbranded.
    if (!file->Open(AppFolders::brandingFile())) return;

    file->ReadChunkText(Branding::AppName, m_brandName);
    SettingsStore& s = settings();
    QByteArray data;
    if (file->ReadChunk(Branding::DirectoryServer, &data) >= 0) {
        const QString server = Branding::ChunkText(data);
        if (!server.isEmpty()) {
            std::lock_guard g(m_identityLock);
            s.writeText(Keys::directoryServerV2, server);
        }
    }
    if (file->ReadChunk(Branding::DirectoryPort, &data) >= 0) {
        const QByteArray text = Branding::ChunkText(data).toLocal8Bit();
        if (!text.isEmpty()) {
            std::lock_guard g(m_identityLock);
            s.writeInt(Keys::directoryServerPortV2, Branding::LeadingDecimal(text));
        }
    }
    if (file->ReadChunk(Branding::AppCode, &data) > 0 && data[0] != '\0') appCode = data[0];
    file->ReadChunkText(Branding::AboutText, m_aboutText);
    // A picture cut short has no pixels to show for its lower rows: the About
    // box keeps its own picture then. Bytes past the picture are ignored.
    if (file->ReadChunk(Branding::AboutImage, &data) >= Branding::AboutImageBytes) {
        m_aboutImage = data.left(Branding::AboutImageBytes);
    }
    // The main frame asks for the help page later, when the file is closed.
    m_hasBrandHelpAddress = file->ReadChunkText(Branding::HelpUrl, m_brandHelpAddress);
    m_brandingFile = std::move(file);
}

void CKibbitApp::CreateListeners()
{
    StartWorker(m_mailboxControl, [this](WorkerControl& c) { MailboxThreadProc(c, *this); });
    trace(QStringLiteral("mailbox thread"));

    CreateChatListener();
    trace(QStringLiteral("chat listener"));
    m_fileListener = std::make_unique<PortListener>(static_cast<quint16>(filePort));
    trace(QStringLiteral("file listener"));
    m_alertListener = std::make_unique<PortListener>(static_cast<quint16>(alertPort));
    trace(QStringLiteral("alert listener"));

    // The worker's first pass comes before step 20 reads the setting again:
    // with directory services off it must already send nothing.
    m_directoryEnabled = settings().readInt(Keys::useDirectory) ? 1 : 0;
    m_directorySocket = std::make_unique<CDirectorySocket>(*this);
    m_directorySocket->Bind(LocalAddressService::instance().bindAddress(), static_cast<quint16>(directoryPort));
    StartWorker(m_directoryControl, [this](WorkerControl& c) { DirectoryThreadProc(c, *this); });
    trace(QStringLiteral("directory socket and worker"));

    m_adListener = std::make_unique<PortListener>(static_cast<quint16>(adPort));
    trace(QStringLiteral("ad listener"));
}

void CKibbitApp::CreateChatListener()
{
    // The group chat view gets the listener as its connection; attaching the
    // view opens the group chat log.
    auto* listener = new CChatListenSocket();
    m_chatListener = listener;
    if (m_groupChatView) {
        listener->SetView(m_groupChatView);
        m_groupChatView->SetConnection(listener);
    }
    listener->Listen(static_cast<quint16>(chatPort));
}

QTcpServer* CKibbitApp::chatListener() const { return m_chatListener ? m_chatListener->server() : nullptr; }
CChatListenSocket* CKibbitApp::chatListenSocket() const { return m_chatListener.data(); }
QTcpServer* CKibbitApp::fileListener() const { return m_fileListener.get(); }
QTcpServer* CKibbitApp::alertListener() const { return m_alertListener.get(); }
QTcpServer* CKibbitApp::adListener() const { return m_adListener.get(); }

// ---------------------------------------------------------------- shutdown

void CKibbitApp::RequestExit()
{
    trace(QStringLiteral("exit requested"));
    m_exitRequested = true;
    ui().closeMainWindowForExit();
}

void CKibbitApp::ExitInstance()
{
    if (!m_started) return;
    m_started = false;
    m_exiting = true;
    trace(QStringLiteral("exit"));
    SettingsStore& s = settings();

    // The list is closed (lastDocument written) unless the main window did it.
    if (m_document && !m_document->IsClosed()) m_document->OnCloseDocument();

    // 1. Branding values.
    m_aboutImage.clear();

    // 2. The cached settings that are kept only in memory while the program runs.
    s.writeInt(Keys::DoNoDisturb, m_doNotDisturb);
    s.writeInt(Keys::playSounds, m_soundsOn);
    s.writeInt(Keys::requestDelay, m_requestDelay);
    s.writeInt(Keys::requestLoop, m_mailboxAutoCheck);
    s.sync();
    trace(QStringLiteral("cached settings written"));

    // 3. Worker threads: the mailbox poller first, then the directory worker.
    StopWorker(m_mailboxControl);
    trace(QStringLiteral("mailbox thread stopped"));
    StopWorker(m_directoryControl);
    trace(QStringLiteral("directory worker stopped"));

    // 4. Directory requests and the reply socket.
    RemoveDirectoryRequests(0);
    m_directorySocket.reset();
    trace(QStringLiteral("directory socket closed"));

    // 5. Sign off from the directory.
    SignOffDirectory();
    trace(QStringLiteral("signed off"));

    // 6. Background tasks: deleting one stops it and waits for its thread.
    m_taskList.deleteAll();
    trace(QStringLiteral("tasks deleted"));

    // 7-9. Every live connection, then the listeners.
    CloseConnectionsForExit();
    trace(QStringLiteral("connections closed"));
}

void CKibbitApp::CloseConnectionsForExit()
{
    m_fileListener.reset();
    m_alertListener.reset();
    m_adListener.reset();
    // 8-9. Private windows closed, group and pending connections deleted.
    CloseChatConnectionsForExit(*this);
    // The listener goes with the group chat view; here when no view took it.
    if (m_groupChatView && m_chatListener && m_groupChatView->GetConnection() == m_chatListener.data()) {
        m_groupChatView->SetConnection(nullptr);
    }
    delete m_chatListener.data();
}

// ---------------------------------------------------------------- the rest

QString CKibbitApp::GetProductTitle() const
{
    if (m_brandName.isEmpty()) return LoadString(Str::ProductName);
    return m_brandName + QLatin1Char(' ') + LoadString(Str::ByParlino);
}

QString CKibbitApp::GetHelpAddress()
{
    if (m_hasBrandHelpAddress) return m_brandHelpAddress;
    return settings().readText(Keys::helpAddress);
}

void CKibbitApp::StartTask(CBackgroundTask* task)
{
    auto g = m_taskList.guard();
    m_taskList.append(task);
    task->Start();
}

void CKibbitApp::SweepTasks()
{
    auto g = m_taskList.guard();
    for (int i = 0; i < m_taskList.count();) {
        CBackgroundTask* task = m_taskList.at(i);
        if (!task->IsDone()) {
            ++i;
            continue;
        }
        task->OnDone();
        m_taskList.removeAt(i);
        delete task;
    }
}

void CKibbitApp::registerChatView(IChatView* view)
{
    if (!m_groupChatView) m_groupChatView = view;
}

void CKibbitApp::unregisterChatView(IChatView* view)
{
    if (m_groupChatView == view) m_groupChatView = nullptr;
}

void CKibbitApp::ShowStatusText(const QString& text)
{
    ui().showStatusText(text);
    Q_EMIT statusTextChanged(text);
}

QString CKibbitApp::GetProgramFolder() const { return AppFolders::programFolder(); }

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
    if (settings().readInt(Keys::deleteLogsOnOpen)) {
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

void CKibbitApp::PlayNamedSound(const QString& fileName)
{
    if (!m_soundsOn) return;
    const QString path = AppFolders::soundsFolder() + QLatin1Char('/') + fileName;
    if (QFileInfo::exists(path)) {
        soundPlayer().play(path);
    } else {
        soundPlayer().playDefault();
    }
}

void CKibbitApp::AskIdentity()
{
    SettingsStore& s = settings();
    AppUi::Identity identity;
    {
        std::lock_guard g(m_identityLock);
        identity.id = s.readText(Keys::EmailAddress);
        identity.nickName = s.readText(Keys::NickName);
        identity.securityWord = s.readText(Keys::SecurityWord);
    }
    if (!ui().runIdentityDialog(identity)) return;
    {
        std::lock_guard g(m_identityLock);
        s.writeText(Keys::EmailAddress, SpacesToUnderscores(identity.id));
        s.writeText(Keys::NickName, SpacesToUnderscores(identity.nickName));
        s.writeText(Keys::SecurityWord, SpacesToUnderscores(identity.securityWord));
    }
    UpdateDirectoryRegistration();
}
