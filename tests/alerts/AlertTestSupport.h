#pragma once

// What the alert tests share: a started application on its own loopback
// address of the tests/alerts block, with a group chat view, sounds by name
// and a short time limit where a test asks for one.
#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"

#include "alerts/AlertService.h"
#include "alerts/AlertSocket.h"
#include "base/files/Folders.h"

#include <QDir>
#include <QTest>

#include <memory>

inline constexpr quint16 kAlertPort = 18232;
inline constexpr int kWait = 5000;

// The ALRT a sender with that ID, nick name and address sends.
inline QByteArray AlrtFrom(const QString& id, const QString& nick, const QString& address, const QByteArray& text)
{
    return QStringLiteral("ALRT @Name: %1 (%2)\n@Address: %3\n@Key: NotYet\n@Alert: ").arg(id, nick, address).toUtf8()
           + text;
}

struct AlertFixture {
    std::unique_ptr<TestApp> t;
    QString address;

    explicit AlertFixture(const QString& appAddress)
        : address(appAddress)
    {
        t = std::make_unique<TestApp>();
        t->ui.withGroupChatView = true;
        t->settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
        t->settings().writeText(Keys::NickName, QStringLiteral("Me"));
        t->settings().writeInt(Keys::loggingOn, 0);
        const QString sounds = t->dir.filePath(QStringLiteral("program/Parlino Sounds"));
        QDir().mkpath(sounds);
        QFile f(sounds + QStringLiteral("/Chat Request Arrives.wav"));
        if (f.open(QIODevice::WriteOnly)) f.close();
        AppFolders::overrideProgramFolder(t->dir.filePath(QStringLiteral("program")));
        CKibbitApp::Options options;
        options.listenAddress = QHostAddress(appAddress);
        t->start(options);
    }
    ~AlertFixture()
    {
        t.reset();
        AppFolders::overrideProgramFolder(QString());
    }
    bool listening() const { return t->app.alertListener() && t->app.alertListener()->isListening(); }
    CKibbitApp& app() { return t->app; }
    AlertService& alerts() { return t->app.alerts(); }
    int connections() { return alerts().AlertList().count(); }
    ScriptedUi& ui() { return t->ui; }

    QStringList boxes() const
    {
        QStringList out;
        for (const ScriptedUi::Box& b : t->ui.boxes) out << b.caption + QLatin1Char('|') + b.text;
        return out;
    }
    QStringList groupLines() const
    {
        QStringList out;
        for (const RecordingChatView::Line& l : t->ui.groupView.lines()) {
            out << QStringLiteral("%1|%2|%3").arg(l.name, l.text).arg(l.colour, 6, 16, QLatin1Char('0'));
        }
        return out;
    }
    int openWindows() const
    {
        int n = 0;
        for (const ScriptedUi::AlertWindow& w : t->ui.alertWindows) n += w.open ? 1 : 0;
        return n;
    }

    // A sender on its own address that has connected and got INIT.
    bool greeted(ScriptedPeer& peer)
    {
        peer.connectTo(address, kAlertPort);
        return QTest::qWaitFor([&] { return peer.received.value(0) == "INIT"; }, kWait);
    }
};
