#include "TestSupport.h"

#include "KeyFolder.h"
#include "base/files/Folders.h"
#include "chat/ChatEngine.h"
#include "security/SecurityKeys.h"
#include "security/SecurityService.h"

#include <QUuid>

bool ScriptedUi::createMainWindow()
{
    if (withGroupChatView && engine) engine->registerChatView(&groupView);
    return ScriptedAppUi::createMainWindow();
}

namespace {

CKibbitApp::Services TestServices(ScriptedUi& ui, RecordingSoundPlayer& sound, FakeKeyboard& keyboard, FakeClock& clock,
                                  const QTemporaryDir& dir, const QString& keyringService)
{
    UseNoProxy();
    UseDataFolderWithKey(dir);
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

TestApp::TestApp(ScriptedUi* custom)
    // A keyring service of this fixture alone: secrets stored by one test
    // never show up in the next.
    : keyringService(TestKeyringService() + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(8))
    , app(TestServices(custom ? *custom : ui, sound, keyboard, clock, dir, keyringService))
{
    m_custom = custom;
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
    app.ExitInstance();
    // The private windows' views tell the engine when they go, so they go
    // while it is still there: the scripts outlive the application object.
    for (ScriptedUi* u : {&ui, m_custom}) {
        if (u) u->privateWindows.clear();
    }
    AppFolders::overrideDataFolder(QString());
}

QString TestApp::settingsFile() const { return dir.filePath(QStringLiteral("settings.ini")); }

CKibbitApp::Options TestApp::defaultOptions()
{
    CKibbitApp::Options o;
    o.listenAddress = TestLoopbackAddress();
    return o;
}

bool TestApp::start(CKibbitApp::Options options) { return app.InitInstance(options); }
