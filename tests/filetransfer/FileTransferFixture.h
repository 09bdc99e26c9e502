#pragma once

// What the file transfer tests share: an application object on a loopback
// address of the test's own, scripted peers speaking the file protocol, and
// the boxes and files to compare.
#include "ScriptedPeer.h"
#include "TestSupport.h"
#include "base/settings/SettingsKeys.h"
#include "directory/DirectoryKeys.h"
#include "security/SecurityKeys.h"

#include "base/net/LocalAddress.h"
#include "filetransfer/FileProtocol.h"
#include "filetransfer/FileSocket.h"
#include "filetransfer/FileTransfers.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

inline constexpr quint16 kFilePort = 18235;
inline constexpr int kWait = 5000;

// Bytes that differ from block to block, so a lost or repeated block shows.
inline QByteArray Pattern(qint64 size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    return out;
}

inline QByteArray Rqst(const QString& id, const QString& nick, const QString& file, qint64 size)
{
    return QStringLiteral("RQST @Name: %1 (%2)\n@Address: 10.0.0.9\n@Key: NotYet\n@File: %3\n@Size: %4")
        .arg(id, nick, file)
        .arg(size)
        .toUtf8();
}

inline QByteArray Recv(QByteArrayView block)
{
    QByteArray wire;
    FileProtocol::BuildRecv(block, wire);
    wire.chop(1);  // ScriptedPeer adds the NUL
    return wire;
}

inline bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The files in a folder, hidden ones (a temporary file) included.
inline QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The application, started on its address, as me@example.com ("Me"); with
// encrypt, its connections are sealed with every peer that takes part, as
// between two Parlino programs; beforeStart runs just before it starts.
struct FileFixture {
    std::unique_ptr<TestApp> t = std::make_unique<TestApp>();
    QString address;
    bool ok = false;

    explicit FileFixture(const QString& appAddress, bool encrypt = false,
                         const std::function<void()>& beforeStart = nullptr)
        : address(appAddress)
    {
        t->ui.withGroupChatView = true;
        t->settings().writeInt(Keys::encryptChats, encrypt ? 1 : 0);
        t->settings().writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
        t->settings().writeText(Keys::NickName, QStringLiteral("Me"));
        t->settings().writeInt(Keys::loggingOn, 0);
        t->settings().writeInt(Keys::useDirectory, 0);
        CKibbitApp::Options options;
        options.listenAddress = QHostAddress(appAddress);
        if (beforeStart) beforeStart();
        ok = t->start(options) && t->app.fileListener() && t->app.fileListener()->isListening();
    }
    CKibbitApp& app() { return t->app; }
    FileTransfers& files() { return t->app.files(); }
    ScriptedUi& ui() { return t->ui; }
    QString path(const QString& name) const { return t->dir.filePath(name); }
    // The boxes shown so far, as "caption|text".
    QStringList boxes() const
    {
        QStringList out;
        for (const auto& b : t->ui.boxes) out << b.caption + QLatin1Char('|') + b.text;
        return out;
    }
    int transfers() { return files().TransferList().count(); }
};
