#pragma once

#include "filetransfer/ContentDigest.h"
#include "filetransfer/PartialFiles.h"
#include "filetransfer/WindowedFlow.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

class FileJob;
class QSaveFile;

// The recipient's part of a windowed transfer (docs/file-transfer.md): where
// the bytes go (the offer's partial file beside the target, which a transfer
// before may have begun), the WANT that asks for the rest, the window it
// grants as the bytes are written, and the check of the whole content before
// the file is put in place. The connection hands it the sender's messages and
// it sends its own through `send`. UI thread; the digest of what a partial
// file holds is taken on a worker thread.
class WindowedReceive
{
public:
    // One sealed message to the sender.
    using Send = std::function<bool(QByteArrayView)>;
    enum class Step;
    // The last byte is in and checked: the file is in place (Complete) or
    // could not be put there (Failed), once its bytes are on disk.
    using Finished = std::function<void(Step)>;

    // How long the digest of a kept partial file may take before the
    // transfer starts from zero instead: half the stall limit.
    static constexpr int CheckMs = 60'000;

    WindowedReceive(PartialFiles& store, PartialOffer offer, QString target, Send send, Finished finished);
    ~WindowedReceive();
    WindowedReceive(const WindowedReceive&) = delete;
    WindowedReceive& operator=(const WindowedReceive&) = delete;

    // Opens where the bytes go: the offer's partial file beside the target,
    // or, while another transfer writes that one, a temporary file that
    // cannot be resumed. False (error says why) when neither can be made.
    bool open(QString& error);
    // Checks what the partial file holds against its digest and sends the
    // WANT, then calls wanted (the sender's messages may be read from then on).
    void start(std::function<void()> wanted, int checkMs = CheckMs);

    enum class Step {
        Going,     // more to come, or (the last byte in) Finished comes
        Started,   // the FROM was taken: the bytes come from startedAt() on
        Complete,  // every byte is in, checked and in place: DONE is due
        Invalid,   // the sender broke the rules, or the content is not what was offered
        Failed,    // the file could not be written (errorString)
    };
    Step take(QByteArrayView message);
    // An empty offer: nothing is asked for; it is put in place when its
    // digest is that of nothing.
    Step completeEmpty();

    // Cancelled, or the data was not valid: nothing is kept for a resume.
    void discard();
    // The connection ends: a check under way stops; an unfinished partial
    // file stays for a resume (one that holds nothing goes).
    void stop();

    qint64 size() const { return m_offer.size; }
    qint64 received() const { return m_window ? m_window->received() : 0; }
    // Where the bytes started: what a transfer before left, or 0.
    qint64 startedAt() const { return m_startedAt; }
    // A WANT went out: the sender's messages belong to this transfer.
    bool wanted() const { return m_window != nullptr; }
    QString errorString() const { return m_error; }

private:
    void sendWant(qint64 held);
    bool append(QByteArrayView bytes);
    // The content is checked, its bytes go to disk on a worker, then it is
    // put in place and Finished told.
    Step finish();
    Step commit();

    PartialFiles& m_store;
    const PartialOffer m_offer;
    const QString m_target;
    const Send m_send;
    const Finished m_finished;
    // The bytes go into one of the two.
    std::unique_ptr<PartialFile> m_partial;
    std::unique_ptr<QSaveFile> m_temp;
    // Of everything written, the kept bytes included; the check writes it.
    ContentDigest m_digest;
    QByteArray m_prefix;  // the digest of the kept bytes
    std::unique_ptr<ReceiveWindow> m_window;
    // Each goes before what it works on.
    std::unique_ptr<FileJob> m_check;
    std::unique_ptr<FileJob> m_sync;
    int m_syncError = 0;  // written by the sync's thread
    qint64 m_startedAt = 0;
    bool m_from = false;
    QString m_error;
};
