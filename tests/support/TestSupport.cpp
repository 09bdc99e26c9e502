#include "TestSupport.h"

#include "base/files/Folders.h"
#include "base/ui/MessageBox.h"
#include "chat/ChatEngine.h"
#include "chat/ChatSocket.h"
#include "chat/PeerInfo.h"
#include "contacts/Chatter.h"
#include "filetransfer/FileSocket.h"
#include "security/IdentityKey.h"
#include "security/KeyStorage.h"
#include "security/SecurityKeys.h"
#include "security/SecurityService.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QTimer>
#include <QUuid>

// The box is recorded and onBox runs before the queue is looked at, so the callback can still push
// the answer for this very box. With no scripted answer the base class decides.
int ScriptedUi::messageBox(QObject* owner, const QString& text, const QString& caption, unsigned type)
{
    Box box{text, caption, type};
    boxes << box;
    if (onBox) onBox(box);
    if (!boxAnswers.empty()) {
        const int answer = boxAnswers.front();
        boxAnswers.pop_front();
        return answer;
    }
    return AppUi::messageBox(owner, text, caption, type);
}

// The group view is registered only once the engine pointer is set, which TestApp does after
// building the application. Without a callback the creation counts as successful.
bool ScriptedUi::createMainWindow()
{
    ++mainWindowsCreated;
    if (withGroupChatView && engine) engine->registerChatView(&groupView);
    return onCreateMainWindow ? onCreateMainWindow() : true;
}

void ScriptedUi::closeMainWindowForExit() { ++exitCloses; }

// On a refusal the caller's identity stays untouched.
bool ScriptedUi::runIdentityDialog(UserIdentity::Values& identity)
{
    ++identityDialogs;
    if (!identityAnswer) return false;
    identity = identityToEnter;
    return true;
}

namespace {

// Stands in for the dialog while a scripted request dialog "runs".
struct ScriptedDialogLink : RequestDialogLink {
    // Set once the request or offer has been destroyed. From then on the dialog function must not
    // touch its reference to it.
    bool gone = false;
    // Not owned, and set only while that loop runs, so that the end of the request can stop the
    // wait.
    QEventLoop* loop = nullptr;
    void requestDestroyed() override
    {
        gone = true;
        if (loop) loop->quit();
    }
};

}  // namespace

int ScriptedUi::runChatRequestDialog(CChatRequest& request, ContactBook* contacts)
{
    chatRequests << SeenRequest{request.GetId(), request.GetNickName(), request.GetAddress(),
                                CanAddRequesterToList(request, contacts), request.security()};
    ResetChatRequestAnswer(request);
    // On the heap: the request keeps a pointer to it until it is answered.
    auto link = std::make_unique<ScriptedDialogLink>();
    request.SetDialog(link.get());
    if (onChatRequest) onChatRequest(request);
    if (!link->gone && requestWaitsForEnd) {
        QEventLoop loop;
        link->loop = &loop;
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        loop.exec();
        link->loop = nullptr;
    }
    if (link->gone) return 3;
    request.SetDialog(nullptr);
    RequestAnswer a{ChatRequestAnswer::No, false};
    if (!requestAnswers.empty()) {
        a = requestAnswers.front();
        requestAnswers.pop_front();
    }
    return RecordChatRequestAnswer(request, a.answer, a.addToList && CanAddRequesterToList(request, contacts),
                                   contacts);
}

ChatViewApi* ScriptedUi::createPrivateChatWindow(const QString& title, const QRect& geometry)
{
    auto view = std::make_unique<RecordingChatView>(engine);
    view->closesFrame = true;
    RecordingChatView* raw = view.get();
    privateWindows.push_back(PrivateWindow{title, geometry, std::move(view)});
    return raw;
}

// The first match wins, so of two windows with the same title the older one is returned. Closing a
// frame does not remove its entry, so closed windows are found too. Null when there is no match.
RecordingChatView* ScriptedUi::privateView(const QString& title) const
{
    for (const PrivateWindow& w : privateWindows) {
        if (w.title == title) return w.view.get();
    }
    return nullptr;
}

// The engine must still exist at this point, or the pointer must be null. TestApp clears the
// private windows early for this reason.
RecordingChatView::~RecordingChatView()
{
    if (engine) engine->ViewDestroyed(this);
}

// Every call is counted, including refused ones, but only the first on a view that may close
// returns true and ends the connection.
bool RecordingChatView::CloseFrame()
{
    ++closeCount;
    if (!closesFrame || frameClosed) return false;
    frameClosed = true;
    // The member is cleared before Close(), so anything that comes back to this view during the
    // shutdown finds no connection to close again.
    if (CChatSocket* c = connection) {
        connection = nullptr;
        c->Close();
        c->Destroy();
    }
    return true;
}

bool RecordingChatView::keepAfterPeerLeft(const QString& line)
{
    if (!closesFrame || frameClosed) return false;
    // Logged as a window's view logs it, while the connection's log is there.
    if (engine) {
        engine->AddLine(this, QString(), line, 0);
    } else {
        AddLine(QString(), line, 0);
    }
    peerLeft = true;
    connection = nullptr;
    return true;
}

namespace {

// Answers are used up in the order they were queued. An empty queue gives an empty string, so a
// test that scripts nothing chooses no path.
QString nextAnswer(std::deque<QString>& answers)
{
    if (answers.empty()) return QString();
    QString answer = answers.front();
    answers.pop_front();
    return answer;
}

}  // namespace

QString ScriptedUi::getOpenListPath(QObject*, const QString& start)
{
    openPathStarts << start;
    return nextAnswer(openPathAnswers);
}

QString ScriptedUi::getSendFilePath(QObject*)
{
    ++sendFileDialogs;
    return nextAnswer(sendFileAnswers);
}

QString ScriptedUi::getSaveFilePath(const QString& suggestedName)
{
    saveFileSuggestions << suggestedName;
    return nextAnswer(saveFileAnswers);
}

int ScriptedUi::runFileRequestDialog(FileOffer& offer)
{
    fileRequests << SeenOffer{offer.id, offer.fileName, offer.size, offer.security};
    auto link = std::make_unique<ScriptedDialogLink>();
    offer.dialog = link.get();
    if (onFileRequest) onFileRequest(offer);
    if (!link->gone && fileRequestWaitsForEnd) {
        QEventLoop loop;
        link->loop = &loop;
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        loop.exec();
        link->loop = nullptr;
    }
    if (link->gone) return 3;
    offer.dialog = nullptr;
    if (fileRequestAnswers.empty()) return 2;
    const int answer = fileRequestAnswers.front();
    fileRequestAnswers.pop_front();
    return answer;
}

// The list owns the window, and the caller's pointer stays good when the list grows because each
// window is allocated separately. The connection is only pointed to, not owned.
FileProgressView* ScriptedUi::createFileProgressWindow(CFileSocket& connection, bool sending)
{
    auto window = std::make_unique<ProgressWindow>();
    window->sending = sending;
    window->fileName = connection.GetFileName();
    window->peer = connection.GetPeerName();
    window->connection = &connection;
    progressWindows.push_back(std::move(window));
    return progressWindows.back().get();
}

QString ScriptedUi::getSaveListPath(QObject*, const QString& suggested)
{
    savePathSuggestions << suggested;
    return nextAnswer(savePathAnswers);
}

// An empty queue and a queued empty optional both mean cancelled: the result is false and entry
// stays as it was.
bool ScriptedUi::runPersonDialog(QObject*, PersonMode mode, CChatter* person, PersonEntry& entry)
{
    personCalls << PersonCall{mode, person};
    if (personAnswers.empty()) return false;
    const std::optional<PersonEntry> answer = personAnswers.front();
    personAnswers.pop_front();
    if (!answer) return false;
    entry = *answer;
    // In edit mode the person is changed here as well, so the caller finds the new values both in
    // entry and in the person.
    if (mode == PersonMode::Edit && person) {
        person->SetName(answer->name);
        person->SetId(answer->id);
        person->SetColor(answer->colour);
    }
    return true;
}

std::optional<unsigned> ScriptedUi::chooseColour(QObject*, unsigned initial)
{
    colourRequests << initial;
    if (colourAnswers.empty()) return std::nullopt;
    const std::optional<unsigned> answer = colourAnswers.front();
    colourAnswers.pop_front();
    return answer;
}

// The entry is recorded as the caller passed it in. On success only choice, sendToAll and text are
// overwritten, and any other member keeps the caller's value.
bool ScriptedUi::runSendAlertDialog(QObject*, SendAlertEntry& entry)
{
    sendAlertCalls << entry;
    if (sendAlertAnswers.empty()) return false;
    const std::optional<SendAlertEntry> answer = sendAlertAnswers.front();
    sendAlertAnswers.pop_front();
    if (!answer) return false;
    entry.choice = answer->choice;
    entry.sendToAll = answer->sendToAll;
    entry.text = answer->text;
    return true;
}

// Returns at once instead of waiting for the user. The closed callback is kept until the test
// calls closeAlertWindow.
bool ScriptedUi::showAlertDialog(const AlertDisplay& alert, std::function<void()> closed)
{
    alertWindows.push_back(AlertWindow{alert, std::move(closed), true});
    return true;
}

// The window is marked closed before its callback runs, so a second close does nothing, even one
// made from inside the callback. The entry stays in the list, so the indexes of other windows do
// not shift. An index out of range throws.
void ScriptedUi::closeAlertWindow(size_t index)
{
    AlertWindow& w = alertWindows.at(index);
    if (!w.open) return;
    w.open = false;
    if (w.close) w.close();
}

// Only the file name is kept, so tests do not depend on the folder the sounds are in.
void RecordingSoundPlayer::play(const QString& path) { played << QFileInfo(path).fileName(); }

void RecordingChatView::AddLine(const QString& name, const QString& text, unsigned colour)
{
    std::lock_guard g(mutex);
    recorded << Line{name, text, colour};
}

// Returns a copy made under the lock that AddLine takes, so a test can walk through it while
// another thread adds lines.
QList<RecordingChatView::Line> RecordingChatView::lines() const
{
    std::lock_guard g(mutex);
    return recorded;
}

namespace {

// Called while TestApp's members are being initialised, so the proxy, data folder and key file are
// in place before the application is constructed. Apart from the settings, the result only points
// to the fixture's objects, which must outlive the application.
CKibbitApp::Services TestServices(ScriptedUi& ui, RecordingSoundPlayer& sound, FakeKeyboard& keyboard, FakeClock& clock,
                                  const QTemporaryDir& dir, const QString& keyringService)
{
    // Tests talk to loopback peers only: never through a desktop proxy (which
    // Qt would also look up on a thread of its own for every socket).
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Must come before the calls to dataFolder() below, or the folder and key would be created
    // outside the temporary directory.
    AppFolders::overrideDataFolder(dir.filePath(QStringLiteral("data")));
    // A user who has run Parlino before: the security key is there, so no
    // first-run notice about where it went comes between a test and its boxes.
    QDir().mkpath(AppFolders::dataFolder());
    if (auto key = IdentityKey::generate()) {
        WriteIdentityKeyFile(SecurityService::KeyFilePath(AppFolders::dataFolder()), *key);
    }
    CKibbitApp::Services s;
    s.app = &ui;
    s.chat = &ui;
    s.contacts = &ui;
    s.prefs = &ui;
    s.alerts = &ui;
    s.files = &ui;
    s.sound = &sound;
    s.keyboard = &keyboard;
    s.clock = &clock;
    s.settings = SettingsStore::onFile(dir.filePath(QStringLiteral("settings.ini")), keyringService);
    return s;
}

}  // namespace

// A custom script takes the place of the built-in one as the application's user interface. It is
// not owned and must outlive the fixture, because the destructor still clears its windows.
TestApp::TestApp(ScriptedUi* custom)
    // A keyring service of this fixture alone: secrets stored by one test
    // never show up in the next.
    : keyringService(TestKeyringService() + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(8))
    , app(TestServices(custom ? *custom : ui, sound, keyboard, clock, dir, keyringService))
{
    m_custom = custom;
    // Both pointers come from the application, so they can only be set once it is built. The
    // built-in script is linked even when a custom one is in use.
    for (ScriptedUi* u : {&ui, custom}) {
        if (!u) continue;
        u->engine = &app.chat();
        u->services = &app.windowServices();
    }
    // The engine's tests speak the plain protocol to their scripted peers;
    // the tests of sealed connections turn it on.
    app.settings().writeInt(Keys::encryptChats, 0);
    // No desktop notifications from tests unless one hands a bus of its own.
    app.notifier().setBus(QDBusConnection(QStringLiteral("parlino-tests-no-bus")));
}

TestApp::~TestApp()
{
    // A trace callback usually captures the test's locals, which are gone by now.
    app.setTrace(nullptr);
    // Runs while the data folder is still redirected, so whatever is written at exit stays in the
    // temporary one.
    app.ExitInstance();
    // The private windows' views tell the engine when they go, so they go
    // while it is still there: the scripts outlive the application object.
    for (ScriptedUi* u : {&ui, m_custom}) {
        // Destroying each view calls ViewDestroyed on the engine, which is a part of app and still
        // alive here.
        if (u) u->privateWindows.clear();
    }
    // The redirection is global to the process and would otherwise outlast the temporary folder it
    // points to.
    AppFolders::overrideDataFolder(QString());
}

QString TestApp::settingsFile() const { return dir.filePath(QStringLiteral("settings.ini")); }

CKibbitApp::Options TestApp::defaultOptions()
{
    CKibbitApp::Options o;
    // A loopback address of this test process alone, so test programs that run
    // side by side never meet on the program's fixed ports.
    const auto pid = static_cast<quint32>(QCoreApplication::applicationPid());
    // Spreads the process ID over the last three octets: process 4660, hex 1234, gives 127, 1, 18
    // and 53. The second octet stays within 1 to 250 and the last within 1 to 254, so the address
    // never ends in 0 or 255.
    const quint32 a =
        (127u << 24) | ((1u + (pid >> 16) % 250u) << 16) | (((pid >> 8) & 0xFFu) << 8) | (1u + (pid & 0xFFu) % 254u);
    o.listenAddress = QHostAddress(a);
    return o;
}

bool TestApp::start(CKibbitApp::Options options) { return app.InitInstance(options); }

// The name is made on the first call and then kept, so all callers in one process agree while
// separate test programs sharing a keyring do not collide. The eight characters are the first
// group of the UUID.
QString TestKeyringService()
{
    static const QString name =
        QStringLiteral("Parlino-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    return name;
}

// A file that is missing or cannot be opened gives the same result as an empty one, so a caller
// that must tell them apart has to check for existence itself.
QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Records the question before answering it, so a test can check which fingerprints were shown.
// Without a scripted answer the result is 2.
int ScriptedUi::askKeyChange(const QString& id, const QString& knownFingerprint, const QString& newFingerprint)
{
    keyChanges << KeyChange{id, knownFingerprint, newFingerprint};
    if (keyChangeAnswers.empty()) return 2;
    const int answer = keyChangeAnswers.front();
    keyChangeAnswers.pop_front();
    return answer;
}

int ScriptedUi::askPlainForKnownKey(const QString& id)
{
    plainQuestions << id;
    if (plainAnswers.empty()) return 2;
    const int answer = plainAnswers.front();
    plainAnswers.pop_front();
    return answer;
}

int ScriptedUi::askGroupRelay(const QString& host, const QString& member)
{
    relayQuestions << QStringList{host, member};
    if (relayAnswers.empty()) return 2;
    const int answer = relayAnswers.front();
    relayAnswers.pop_front();
    return answer;
}
