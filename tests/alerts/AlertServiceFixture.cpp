#include "AlertServiceFixture.h"

#include "AlertPeers.h"

#include "KeyFolder.h"
#include "alerts/AlertSocket.h"
#include "base/files/Folders.h"
#include "base/net/ServiceListener.h"
#include "base/settings/SettingsKeys.h"
#include "security/SecurityKeys.h"

#include <QDir>
#include <QFile>
#include <QTest>

AlertServiceFixture::AlertServiceFixture(const QString& appAddress, bool sealed)
    : address(appAddress)
    , settings(TestSettingsIn(dir))
    , identity(*settings)
    , notices(appUi, prompts, flags.doNotDisturb)
    , sounds(player, flags.soundsOn)
    , security(*settings, clock)
    , service(AlertService::Context{
          identity, *settings, flags, alertsUi, notices, sounds, clock, localAddress,
          [this](const QString& name, const QString& text, unsigned colour) {
              lines << QStringLiteral("%1|%2|%3").arg(name, text).arg(colour, 6, 16, QLatin1Char('0'));
          },
          PortNumbers{}, pendingBytes, security})
{
    settings->writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
    settings->writeText(Keys::NickName, QStringLiteral("Me"));
    settings->writeInt(Keys::loggingOn, 0);
    settings->writeInt(Keys::encryptChats, sealed ? 1 : 0);
    UseDataFolderWithKey(dir);
    security.load(AppFolders::dataFolder());
    const QString soundFolder = dir.filePath(QStringLiteral("program/Parlino Sounds"));
    QDir().mkpath(soundFolder);
    QFile f(soundFolder + QStringLiteral("/Chat Request Arrives.wav"));
    if (f.open(QIODevice::WriteOnly)) f.close();
    AppFolders::overrideProgramFolder(dir.filePath(QStringLiteral("program")));
    // Under Do Not Disturb the notices go to the group view as lines.
    notices.setDoNotDisturbLines([this](const QString& name, const QString& text, unsigned colour) {
        service.addGroupLine(name, text, colour);
    });
    localAddress.setListenAddress(QHostAddress(appAddress));
    service.CreateAlertListener();
}

AlertServiceFixture::~AlertServiceFixture()
{
    closeForExit();
    AppFolders::overrideProgramFolder(QString());
    AppFolders::overrideDataFolder(QString());
}

bool AlertServiceFixture::listening() const
{
    const ServiceListener* l = service.listener();
    return l && l->isListening();
}

void AlertServiceFixture::closeForExit()
{
    notices.setExiting();
    prompts.close();
    service.CloseAlertsForExit();
}

QStringList AlertServiceFixture::boxes() const
{
    QStringList out;
    for (const ScriptedBox& b : appUi.boxes) out << b.caption + QLatin1Char('|') + b.text;
    return out;
}

QStringList AlertServiceFixture::groupLines() const { return lines; }

int AlertServiceFixture::openWindows() const
{
    int n = 0;
    for (const ScriptedAlertsUi::AlertWindow& w : alertsUi.alertWindows) n += w.open ? 1 : 0;
    return n;
}

bool AlertServiceFixture::greeted(ScriptedPeer& peer)
{
    peer.connectTo(address, kAlertPort);
    return QTest::qWaitFor([&] { return peer.received.value(0) == "INIT"; }, kWait);
}
