#include "ChatFixture.h"

#include "KeyFolder.h"
#include "base/files/Folders.h"
#include "base/net/ServiceListener.h"
#include "base/settings/SettingsKeys.h"
#include "chat/ChatListenSocket.h"
#include "security/SecurityKeys.h"

ChatFixture::ChatFixture(const QHostAddress& listenAddress, ScriptedAppUi* customBoxes)
    : boxes(customBoxes ? *customBoxes : ownBoxes)
    , settings(TestSettingsIn(dir))
    , identity(*settings)
    , notices(boxes, prompts, flags.doNotDisturb)
    , sounds(player, flags.soundsOn)
    , security(*settings, clock)
    , engine(ChatEngine::Context{identity, flags, ui, notices, prompts, sounds, clock, localAddress, PortNumbers{},
                                 pendingBytes, security})
    , group(&engine)
{
    UseDataFolderWithKey(dir);
    localAddress.setListenAddress(listenAddress);
    ui.engine = &engine;
    engine.setContactBook(&contacts);
    // The engine's tests speak the plain protocol to their scripted peers.
    settings->writeInt(Keys::encryptChats, 0);
}

ChatFixture::~ChatFixture()
{
    closeForExit();
    // Their views tell the engine when they go: before it goes.
    ui.privateWindows.clear();
    engine.unregisterChatView(&group);
    engine.connections().RequestQueue().deleteAll();
    AppFolders::overrideDataFolder(QString());
}

bool ChatFixture::start(bool withGroupView)
{
    flags.chatColor = static_cast<unsigned>(settings->readInt(Keys::chatColor));
    flags.loggingOn = settings->readInt(Keys::loggingOn) ? 1 : 0;
    if (withGroupView) engine.registerChatView(&group);
    security.load(AppFolders::dataFolder());
    engine.CreateChatListener();
    const ServiceListener* l = listener();
    return l && l->isListening();
}

void ChatFixture::closeForExit()
{
    notices.setExiting();
    prompts.close();
    engine.connections().CloseChatConnectionsForExit();
    engine.DestroyChatListener();
}

ServiceListener* ChatFixture::listener() const
{
    CChatListenSocket* l = engine.chatListenSocket();
    return l ? l->server() : nullptr;
}

QStringList ChatFixture::boxTexts() const
{
    QStringList out;
    for (const ScriptedBox& b : boxes.boxes) out << b.caption + QLatin1Char('|') + b.text;
    return out;
}
