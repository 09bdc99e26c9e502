#pragma once

// What the file transfer tests share: the file transfers on a loopback
// address of the test's own, scripted peers speaking the file protocol, and
// the boxes and files to compare.
#include "Fakes.h"
#include "FileFakes.h"
#include "ScriptedPeer.h"
#include "base/settings/SettingsKeys.h"

#include "KeyFolder.h"
#include "base/files/Folders.h"
#include "base/net/LocalAddress.h"
#include "base/net/ServiceListener.h"
#include "base/platform/NamedSounds.h"
#include "base/settings/CachedFlags.h"
#include "base/settings/SettingsStore.h"
#include "base/settings/UserIdentity.h"
#include "base/ui/Notices.h"
#include "base/ui/PromptQueue.h"
#include "base/wire/ByteBudget.h"
#include "filetransfer/FileProtocol.h"
#include "filetransfer/FileSocket.h"
#include "filetransfer/FileTransfers.h"
#include "security/SecurityKeys.h"
#include "security/SecurityService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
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

// The file transfers' dialogs and windows, and the message boxes they show
// themselves and through the notices, in one script.
struct FileTransferScript : ScriptedAppUi, ScriptedFileUi {
};

// The file transfers built from their Context alone, listening on their
// address, as me@example.com ("Me"), with a fake of each interface they are
// handed: nothing else of the program is made.
struct FileFixture {
    QTemporaryDir dir;
    QString address;
    FileTransferScript fileUi;
    RecordingSoundPlayer player;
    std::unique_ptr<SettingsStore> settings;
    UserIdentity identity;
    CachedFlags flags;
    LocalAddressService localAddress;
    ByteBudget pendingBytes;
    PromptQueue prompts;
    NoticeService notices;
    NamedSounds sounds;
    FakeClock clock;
    SecurityService security;
    FileTransfers transfersService;
    // What Do Not Disturb turns notices into: lines for the group view.
    QStringList groupLines;
    bool ok = false;

    // sealed: encryption on (the setting), as between two Parlino programs;
    // beforeStart runs just before they start.
    explicit FileFixture(const QString& appAddress, bool sealed = false,
                         const std::function<void()>& beforeStart = nullptr)
        : address(appAddress)
        , settings(TestSettingsIn(dir))
        , identity(*settings)
        , notices(fileUi, prompts, flags.doNotDisturb)
        , sounds(player, flags.soundsOn)
        , security(*settings, clock)
        , transfersService(FileTransfers::Context{identity, flags, fileUi, notices, sounds, localAddress, PortNumbers{},
                                                  pendingBytes, security})
    {
        settings->writeText(Keys::EmailAddress, QStringLiteral("me@example.com"));
        settings->writeText(Keys::NickName, QStringLiteral("Me"));
        settings->writeInt(Keys::encryptChats, sealed ? 1 : 0);
        notices.setDoNotDisturbLines([this](const QString& name, const QString& text, unsigned) {
            groupLines << name + QLatin1Char('|') + text;
        });
        UseDataFolderWithKey(dir);
        security.load(AppFolders::dataFolder());
        localAddress.setListenAddress(QHostAddress(appAddress));
        if (beforeStart) beforeStart();
        // As the program starts them: the sweep of old partial files, then the port.
        transfersService.StartSweeping();
        ok = transfersService.Listen(kFilePort) && transfersService.listener()
             && transfersService.listener()->isListening();
    }
    ~FileFixture()
    {
        closeForExit();
        AppFolders::overrideDataFolder(QString());
    }
    // As the program exits: the listener, then every transfer.
    void closeForExit()
    {
        notices.setExiting();
        prompts.close();
        transfersService.CloseAll();
    }
    FileTransfers& files() { return transfersService; }
    FileTransferScript& ui() { return fileUi; }
    QString path(const QString& name) const { return dir.filePath(name); }
    // The boxes shown so far, as "caption|text".
    QStringList boxes() const
    {
        QStringList out;
        for (const auto& b : fileUi.boxes) out << b.caption + QLatin1Char('|') + b.text;
        return out;
    }
    int transfers() { return files().TransferList().count(); }
};
