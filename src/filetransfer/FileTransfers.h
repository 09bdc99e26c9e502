#pragma once

#include "base/settings/CachedFlags.h"
#include "base/threads/LockedObjectList.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class ByteBudget;
class CFileListenSocket;
class CFileSocket;
class FileTransferUi;
class LocalAddressService;
class NamedSounds;
class NoticeService;
class PartialFiles;
class SecurityService;
class ServiceListener;
class UserIdentity;

// The file transfer subsystem as the rest of the program sees it: the
// listener on the file port, TransferList with every live connection of
// both sides, and starting a transfer. Every connection is handed this
// object and reaches the program only through it. UI thread only, but for
// the list's lock.
class FileTransfers : public QObject
{
    Q_OBJECT
public:
    struct Context {
        UserIdentity& identity;
        CachedFlags& flags;
        FileTransferUi& ui;
        NoticeService& notices;
        NamedSounds& sounds;
        LocalAddressService& localAddress;
        PortNumbers ports;
        // Bytes of unfinished messages, all connections together.
        ByteBudget& pendingBytes;
        // The identity key, the setting and the keys known for each ID.
        SecurityService& security;
    };

    // Incoming transfers alive at once, in all and from one address: each
    // may ask the user and open a window. Connections past these are closed
    // at once.
    static constexpr int MaxIncoming = 32;
    static constexpr int MaxIncomingPerSource = 8;
    static constexpr int Backlog = 5;
    // How long a peer may send nothing while a transfer waits for it.
    static constexpr int DefaultIdleTimeoutMs = 120'000;
    // How long the opening exchange may take (the offer, or the greeting).
    static constexpr int DefaultOpeningTimeoutMs = 120'000;
    // A file to send whose digest takes longer than this shows its progress
    // window while it is read.
    static constexpr int DefaultPreparingShownAfterMs = 500;

    explicit FileTransfers(Context context, QObject* parent = nullptr);
    ~FileTransfers() override;
    FileTransfers(const FileTransfers&) = delete;
    FileTransfers& operator=(const FileTransfers&) = delete;

    // Hooks that tell the desktop of an offer while it waits for the user.
    struct Attention {
        // A peer's offer waits for its dialog; connection received it.
        std::function<void(QObject* connection, const QString& nickName, const QString& id, const QString& fileName)>
            offerPosted;
        // That offer's dialog has been answered (or the offer went unasked).
        std::function<void(QObject* connection)> offerSettled;
    };
    void setAttention(Attention attention) { m_attention = std::move(attention); }
    const Attention& attention() const { return m_attention; }

    const Context& context() const { return m_context; }
    LockedObjectList<CFileSocket>& TransferList() { return m_transfers; }

    // Start-up: listens on the file port at the bind address; false when the
    // port is taken (the program runs on without receiving files).
    bool Listen(quint16 port);
    // The listening socket, or null before Listen and after CloseAll.
    ServiceListener* listener() const;

    // The Open dialog: the file to send, or empty when cancelled.
    QString ChooseFileToSend(QObject* owner);
    // Sends the file to one recipient at the address, on a connection and an
    // open file of its own. False when the file cannot be read (the user was
    // told, over owner); the caller then stops.
    bool SendFile(QObject* owner, const QString& path, const QString& peerId, const QString& address);

    // Exit: the listener closes, every connection is closed and deleted,
    // unfinished received files removed (partial files of windowed
    // transfers stay for a resume).
    void CloseAll();

    // The partial files that windowed transfers write, listed in the data
    // folder ("partial-files") unless set before the first use.
    PartialFiles& partialFiles();
    void setPartialFilesList(const QString& path);
    // Start-up: deletes the partial files kept longer than they may be, now
    // and once a day from now on.
    void StartSweeping();

    // Tests shorten them.
    int idleTimeoutMs() const { return m_idleTimeoutMs; }
    void setIdleTimeoutMs(int ms) { m_idleTimeoutMs = ms; }
    int openingTimeoutMs() const { return m_openingTimeoutMs; }
    void setOpeningTimeoutMs(int ms) { m_openingTimeoutMs = ms; }
    int preparingShownAfterMs() const { return m_preparingShownAfterMs; }
    void setPreparingShownAfterMs(int ms) { m_preparingShownAfterMs = ms; }

private:
    Context m_context;
    Attention m_attention;
    LockedObjectList<CFileSocket> m_transfers;
    std::unique_ptr<CFileListenSocket> m_listener;
    QString m_partialList;
    std::unique_ptr<PartialFiles> m_partialFiles;
    QTimer m_sweep;
    int m_idleTimeoutMs = DefaultIdleTimeoutMs;
    int m_openingTimeoutMs = DefaultOpeningTimeoutMs;
    int m_preparingShownAfterMs = DefaultPreparingShownAfterMs;
};
