#pragma once

// The whole application object on a private settings file and data folder,
// with a scripted user interface made of one fake per interface. Tests of
// one subsystem build that subsystem alone instead (ChatFixture.h, ...).
#include "AlertsFakes.h"
#include "ChatFakes.h"
#include "ContactsFakes.h"
#include "Fakes.h"
#include "FileFakes.h"
#include "PrefsFakes.h"

#include "app/KibbitApp.h"
#include "base/settings/SettingsStore.h"

#include <QString>
#include <QTemporaryDir>

class WindowServices;

// Every interface the application object is handed, scripted.
class ScriptedUi : public ScriptedAppUi,
                   public ScriptedColours,
                   public ScriptedChatUi,
                   public ScriptedContactsUi,
                   public ScriptedPrefsUi,
                   public ScriptedAlertsUi,
                   public ScriptedFileUi
{
public:
    using Box = ScriptedBox;
    // Registers groupView with the engine as the group chat view when
    // withGroupChatView is set.
    bool createMainWindow() override;
    bool withGroupChatView = false;
    RecordingChatView groupView;
    // What windows a derived script makes are made with (set by TestApp).
    const WindowServices* services = nullptr;
};

// An application object on a private settings file and data folder, with the
// scripted services installed. Construct one per test function.
class TestApp
{
public:
    // ui: a user interface of the test's own instead of the fixture's script.
    explicit TestApp(ScriptedUi* ui = nullptr);
    ~TestApp();

    QTemporaryDir dir;
    // The keyring service of this fixture's store, to reopen it as a next run would.
    QString keyringService;
    ScriptedUi ui;
    RecordingSoundPlayer sound;
    FakeKeyboard keyboard;
    FakeClock clock;
    CKibbitApp app;
    SettingsStore& settings() { return app.settings(); }
    QString settingsFile() const;
    const WindowServices& windows() const { return app.windowServices(); }
    // Runs start-up with the options given (default: bound to a loopback
    // address of this process alone).
    bool start(CKibbitApp::Options options = defaultOptions());
    static CKibbitApp::Options defaultOptions();

private:
    ScriptedUi* m_custom = nullptr;
};
