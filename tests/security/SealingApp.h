#pragma once

// The whole program as the security tests start it: me@example.com ("Me"),
// encryption on, a group window, nothing logged, listening on its address.
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"
#include "directory/DirectoryKeys.h"
#include "security/SecurityKeys.h"

#include <QHostAddress>

#include <memory>

// Null when the program does not start.
inline std::unique_ptr<TestApp> StartSealingApp(const QString& address, bool useDirectory = true)
{
    auto t = std::make_unique<TestApp>();
    t->ui.withGroupChatView = true;
    t->settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
    t->settings().writeText(Keys::NickName, QStringLiteral("Me"));
    t->settings().writeInt(Keys::loggingOn, 0);
    if (!useDirectory) t->settings().writeInt(Keys::useDirectory, 0);
    t->settings().writeInt(Keys::encryptChats, 1);
    CKibbitApp::Options options;
    options.listenAddress = QHostAddress(address);
    if (!t->start(options)) return nullptr;
    return t;
}
