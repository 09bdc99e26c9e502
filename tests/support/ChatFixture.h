#pragma once

// The chat engine built from its Context, with a fake of each interface it
// is handed, on a private settings file and data folder: what a test of the
// chat subsystem needs, and nothing of the rest of the program.
#include "ChatFakes.h"
#include "Fakes.h"

#include "base/net/LocalAddress.h"
#include "base/platform/NamedSounds.h"
#include "base/settings/CachedFlags.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"
#include "base/ui/Notices.h"
#include "base/ui/PromptQueue.h"
#include "base/wire/ByteBudget.h"
#include "chat/ChatEngine.h"
#include "security/SecurityService.h"

#include <QHostAddress>
#include <QTemporaryDir>

#include <memory>

class ServiceListener;

class ChatFixture
{
public:
    // listenAddress: the program's own address (default: one of this test
    // process alone). Chats go plain unless the test turns encryptChats on
    // before start(). boxes: message boxes of the test's own instead of the
    // fixture's script.
    explicit ChatFixture(const QHostAddress& listenAddress = TestLoopbackAddress(), ScriptedAppUi* boxes = nullptr);
    ~ChatFixture();

    // As the program starts: the chat settings read, the security key
    // loaded, the group chat view registered (withGroupView) and the chat
    // listener made; true when it listens.
    bool start(bool withGroupView = true);
    // As the program exits: every chat connection closed, then the listener.
    void closeForExit();
    ServiceListener* listener() const;
    QStringList boxTexts() const;  // "caption|text" of each box, in order

    QTemporaryDir dir;
    ScriptedAppUi ownBoxes;
    ScriptedAppUi& boxes;
    ScriptedChatUi ui;
    RecordingSoundPlayer player;
    FakeClock clock;
    std::unique_ptr<SettingsStore> settings;
    UserIdentity identity;
    CachedFlags flags;
    LocalAddressService localAddress;
    ByteBudget pendingBytes;
    PromptQueue prompts;
    NoticeService notices;
    NamedSounds sounds;
    SecurityService security;
    FakeContactBook contacts;
    ChatEngine engine;
    RecordingChatView group;
};
