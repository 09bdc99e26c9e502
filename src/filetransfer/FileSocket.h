#pragma once

#include "filetransfer/FileProtocol.h"
#include "filetransfer/FileTransferUi.h"
#include "filetransfer/WindowedReceive.h"
#include "security/PeerConnection.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class FileJob;
class FileTransfers;
struct NoticeOrigin;
class QFile;
class QSaveFile;
class QTcpSocket;
class QTimer;
class WindowedSend;

// One file going to one recipient, or coming from one sender: the socket,
// the open file and the progress window, on either side of the connection.
//
// Sender: made with the open source file; connects, answers INIT with the
// offer (RQST), sends one block (RECV) for each SEND, and ends with a notice
// at DONE or REGR (the recipient then closes). Recipient: made by the
// listener; sends INIT, asks its user through the prompt queue (the request
// dialog, then Save As), writes the blocks into a temporary file beside the
// chosen path and puts it in place only when the last byte is in.
//
// Between two Parlino programs (a sealed connection) the offer also carries
// the digest of the file's content, and a recipient that knows the windowed
// transfer answers WANT instead of SEND: the bytes then travel raw, many
// blocks ahead, into a partial file kept for a resume when the transfer is
// cut off (docs/file-transfer.md; WindowedSend, WindowedReceive). The sender
// takes that digest on a worker thread before it connects.
//
// Every live connection is in its FileTransfers' TransferList. A connection
// ends with Destroy(): out of the list, socket closed, an unfinished file
// removed (what was at the chosen path stays), a request dialog still open
// ended with 3, the progress window closed, the object deleted once control
// is back in the event loop. UI thread only. Socket notifications arrive
// queued, so a handler may end its connection; ProcessMessage returns -1
// whenever the connection may be gone.
//
// A peer that breaks the protocol (a block this side did not ask for with
// SEND, one before the file is open or on the sending side, more bytes than
// offered, digits outside "0-9A-F", an odd
// count, an empty message, a message longer than a full block) ends the
// transfer with one "failed" notice. A connection on which the peer sends
// nothing for the idle time while this side waits for it is closed as if
// cancelled; the time does not run while a user is asked, on this side or
// (the offer out, no answer yet) on the other, where the system's probes of
// a quiet connection still notice a peer that went away. The opening
// exchange has a time limit of its own. What a connection's framer
// holds counts against the program's budget for unfinished messages.
class CFileSocket : public QObject
{
    Q_OBJECT
public:
    using CloseCause = PeerCloseCause;

    enum class State {
        Preparing,        // sender, the content's digest is being taken
        Connecting,       // sender, not connected yet
        WaitingForInit,   // sender, connected
        Offered,          // sender, RQST sent
        Sending,          // sender, blocks going out
        WaitingForOffer,  // recipient, INIT sent
        Asking,           // recipient, the user decides
        Receiving,        // recipient, file open
        Finished,         // sender after DONE or REGR: waiting for the close
    };

    // The progress windows are updated at most this often.
    static constexpr int ProgressIntervalMs = 50;

    // The sending side: the source file (open), its name without folder,
    // the recipient's ID and address. Connect() starts it.
    CFileSocket(FileTransfers& transfers, std::unique_ptr<QFile> file, const QString& fileName, const QString& peerId,
                const QString& peerAddress);
    // The receiving side, on an accepted socket (taken over).
    CFileSocket(FileTransfers& transfers, QTcpSocket* accepted);
    ~CFileSocket() override;
    CFileSocket(const CFileSocket&) = delete;
    CFileSocket& operator=(const CFileSocket&) = delete;

    // One complete message (without its NUL): 0 to read on, -1 when the
    // connection may be gone or nothing more is to be read from it now.
    virtual int ProcessMessage(QByteArrayView message);
    // Out of TransferList, under the list's lock.
    virtual void RemoveFromList();
    virtual QString GetFileName() const { return m_fileName; }
    virtual QString GetPeerName() const { return m_peerId; }
    virtual void Destroy();

    // Sends one message; the NUL is appended here.
    bool Send(QByteArrayView text);
    // The recipient's "INIT", with the offer of sealing when encryption is on.
    bool SendGreeting(QByteArrayView text);
    // Every message of this transfer is sealed, both ways.
    bool IsEncrypted() const { return m_link->isSealed(); }
    // "encrypted" or "not encrypted", as the windows say it; empty with encryption off.
    QString securityWords() const;
    // Sender: takes the content's digest when the connection may be sealed,
    // then connects to the peer's address at port.
    void Start(int port);
    // Starts the asynchronous connect (bound to the listen address when one
    // is set); the outcome arrives as OnConnect.
    void Connect(const QString& address, int port);
    // Closes the socket; data already sent still goes out, and no
    // notification of this socket reaches the connection afterwards.
    void Close();
    // Cancel in a progress window: both ends close, nothing is reported.
    void Cancel();

    bool IsDestroyed() const { return m_link->isDestroyed(); }
    bool IsSender() const { return m_sender; }
    State state() const { return m_state; }
    const QString& GetPeerAddress() const { return m_peerAddress; }
    const QString& GetPeerNickName() const { return m_peerNickName; }
    // Recipient: the size offered; sender: the size of the source file.
    qint64 GetFileSize() const { return m_fileSize; }
    // Bytes sent or received so far (sending windowed: what the recipient
    // says it has).
    qint64 GetBytesDone() const { return m_bytesDone; }
    // Recipient: the chosen path while the file is being written.
    const QString& GetSavedPath() const { return m_savedPath; }
    FileProgressView* GetProgressWindow() const { return m_progress; }
    QTcpSocket* socket() const { return m_link->socket(); }

    // The socket notifications; public so tests can deliver the rare ones.
    void OnConnect(bool connected);
    void OnReceive();
    void OnClose(CloseCause cause);

private:
    enum class Answer { Accepted, Refused, Gone };

    PeerConnection* makeLink();
    // The recipient proved its key: the offer goes out only to a key known
    // for its ID, or a new one. Negative when the transfer ended.
    int onSecured();
    // True when the peer's key differs from the one known for the contact
    // of id, or the peer did not encrypt although that key is known (and
    // the user did not go on unencrypted with the person in a chat): the
    // user is told and the transfer ends.
    bool refusedForKey(const QString& id);

    void restartIdle();
    void onIdle();
    // The time limit of the opening exchange (the recipient's offer, the
    // sender's greeting): a peer that trickles bytes cannot hold it open.
    void startOpening();
    int handleRqst(QByteArrayView args);
    int handleSend();
    // Reads and encodes the block after the bytes sent; false when the file
    // failed (the transfer has ended).
    bool prepareBlock();
    int handleRecv(QByteArrayView digits);
    // Sends SEND: one more block is due from the sender.
    bool askForBlock();
    // Sealed, the next block is asked for as soon as the frame of a full
    // block is in whole, before that block is opened: opening it (what
    // sealing adds to the recipient's part of a block's turn) then runs
    // while the next block is on its way. Not when that block is the last;
    // a frame that does not open ends the transfer all the same. The plain
    // protocol asks once the message is taken, which costs nothing.
    void askAhead();
    int handleDone();
    // The recipient has the file: the notice, the end.
    int sent();
    int handleRegr(QByteArrayView args);
    int handleUnknown(QByteArrayView word, const QString& notice, bool answer);
    // The user's part of an offer, shown from the prompt queue.
    Answer askUser();
    void answered(Answer answer);
    // The last byte is in: the file is put in place, DONE, the notice.
    int complete();
    // The file is in place: DONE, the notice, the end.
    int delivered();
    // Where an accepted offer is written; false (error says why) when it cannot be.
    bool openTarget(const QString& path, QString& error);

    // ---- the windowed transfer (FileSocketWindowed.cpp)
    // The content's digest, on a worker thread; then Connect.
    void prepare(int port);
    void updatePreparing();
    // The offer's fields for the windowed transfer, when this RQST goes sealed.
    QByteArray windowedOfferFields();
    int startWindowedSend(QByteArrayView want);
    int takeWindowedSend(QByteArrayView message);
    void windowedSendStarted();
    void startWindowedReceive();
    int takeWindowedReceive(QByteArrayView message);
    // What the recipient's part says; negative when the transfer ended.
    int windowedReceived(WindowedReceive::Step step);
    // Both progress windows say where a resumed transfer starts.
    void showResumedAt(qint64 offset);
    void stopWindowed();
    // Ends the transfer with the "failed" notice; fail keeps nothing of it
    // for a resume, ended keeps what arrived (a connection lost).
    int fail(const QString& why);
    int ended(const QString& why);
    int refuse();
    // The recipient's side before its user saw an offer: nobody took part yet.
    bool isStranger() const { return !m_sender && m_state == State::WaitingForOffer; }
    // Where a notice about this transfer comes from: owner (null: it outlives
    // the connection), and a stranger's address and fold (unrecognised
    // messages, or failed transfers).
    NoticeOrigin noticeOrigin(QObject* owner, bool unrecognised) const;
    void post(const QString& text, const QString& caption, unsigned type);
    void showProgress(bool force);
    void releaseProgress();
    // The offer no longer waits for the user: the desktop is told.
    void settleOffer();
    void resumeReading();

    FileTransfers& m_transfers;
    // The socket and the sealed link; a child of this object.
    PeerConnection* const m_link;
    QTimer* m_idleTimer = nullptr;
    const bool m_sender;
    State m_state;
    QString m_peerAddress;
    // The address the connection is with (not what the peer claims): its
    // share of the prompt queue.
    QString m_peerSource;
    QString m_peerId;
    QString m_peerNickName;
    QString m_peerKey;
    qint64 m_fileSize = 0;
    std::unique_ptr<QFile> m_source;
    std::unique_ptr<QSaveFile> m_target;
    QString m_fileName;
    QString m_savedPath;
    qint64 m_bytesDone = 0;
    qint64 m_prepared = -1;  // bytes in m_wire ready to go; -1: none read
    FileOffer m_offer;
    FileProgressView* m_progress = nullptr;
    QElapsedTimer m_sinceProgress;
    QElapsedTimer m_sinceActivity;
    int m_shownPercent = -1;
    QByteArray m_block;         // one block's bytes, reused
    QByteArray m_wire;          // one RECV message, reused
    bool m_askedAhead = false;  // the SEND for the block whose frame is in went out
    int m_blocksAsked = 0;      // SENDs not yet answered with a block
    // The windowed transfer: the sender's content digest (empty: none, the
    // offer is plain) and whether the offer carried it; the recipient's
    // offered digest; the side under way.
    QByteArray m_contentDigest;
    bool m_offersWindowed = false;
    std::optional<QByteArray> m_offeredDigest;
    std::unique_ptr<FileJob> m_preparing;
    QTimer* m_preparingShown = nullptr;
    std::unique_ptr<WindowedSend> m_windowedSend;
    std::unique_ptr<WindowedReceive> m_windowedReceive;
};
