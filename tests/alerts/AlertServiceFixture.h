#pragma once

// The alert service built from its Context alone, with a fake of each
// interface it is handed, on its own loopback address of the tests/alerts
// block: the receiving side's tests need nothing more of the program.
#include "AlertsFakes.h"
#include "Fakes.h"
#include "ScriptedPeer.h"

#include "alerts/AlertService.h"
#include "base/net/LocalAddress.h"
#include "base/platform/NamedSounds.h"
#include "base/settings/CachedFlags.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"
#include "base/ui/Notices.h"
#include "base/ui/PromptQueue.h"
#include "base/wire/ByteBudget.h"
#include "security/SecurityService.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class AlertServiceFixture
{
public:
    // Started as the program starts it: the alert listener made (listening()).
    // sealed: encryption on (the setting), as a Parlino program meets another.
    explicit AlertServiceFixture(const QString& appAddress, bool sealed = false);
    ~AlertServiceFixture();

    bool listening() const;
    AlertService& alerts() { return service; }
    int connections() { return service.AlertList().count(); }
    // As the program exits: every alert connection, then the listener.
    void closeForExit();

    QStringList boxes() const;       // "caption|text" of each box, in order
    QStringList groupLines() const;  // "name|text|colour" of each line for the group view
    int openWindows() const;
    // A sender on its own address that has connected and got INIT.
    bool greeted(ScriptedPeer& peer);

    QString address;
    QTemporaryDir dir;
    ScriptedAppUi appUi;
    ScriptedAlertsUi alertsUi;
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
    QStringList lines;
    AlertService service;
};
