#pragma once

// The partial files of windowed transfers, kept beside their targets so a
// transfer that was cut off can resume (docs/file-transfer.md, "Resume").
//
// A partial file has a hidden name made from the target's name and a key of
// the offer (sender, name, size, content digest), so the same offer saved to
// the same place finds it again and nothing else does:
//
//   "." NAME "." KEY ".parlino-part"        at most 255 bytes
//   KEY = b64u(BLAKE2b-128("Parlino partial v1" 0 casefold(sender) 0 name 0 size 0 digest))
//
// It is made with mode 0600, never through a symbolic link, only ever used
// when it is a regular file of this user, and locked (flock) while a
// transfer writes it. The target is untouched until commit() puts the
// partial file in its place in one rename.
//
// The store lists the partial files it made in a file of its own (one
// percent-encoded path a line, at most MaxListed), so that sweep() can delete
// the ones not written for MaxAgeDays wherever they are. It deletes only
// listed files that still have a partial file's name, are regular files and
// belong to this user: a changed list cannot make it delete anything else.
// One thread (the UI thread); the digest of what a partial file holds may be
// taken on another.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

class ContentDigest;
class PartialFiles;

// What makes a partial file the one of an offer.
struct PartialOffer {
    QString senderId;
    QString fileName;  // as the recipient shows it (made safe)
    qint64 size = 0;
    QByteArray digest;  // of the whole content, ContentDigest::Bytes
};

// One open, locked partial file. Closing it (its destructor) keeps it for a
// resume, unless it holds no byte: then there is nothing to resume and it goes.
class PartialFile
{
public:
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const QString& path() const { return m_path; }
    // The bytes it holds, from a transfer before or written since.
    qint64 held() const { return m_held; }
    // The digest of the bytes held, and in `state` the hash to go on with;
    // nothing when they cannot be read or stop became true; `done` counts the
    // bytes read. Any thread, while nothing is written.
    std::optional<QByteArray> digestHeld(ContentDigest& state, const std::atomic<bool>* stop = nullptr,
                                         std::atomic<qint64>* done = nullptr) const;
    // Appends at the end; false (errorString() says why) when not all went.
    bool append(QByteArrayView bytes);
    // Holds nothing any more: a kept prefix that did not match.
    bool empty();
    // Its bytes written to disk, which takes a while for a big file: any
    // thread, while nothing is written. False (errno says why) when they are not.
    bool sync() const;
    // Written to disk, given the mode of the file it replaces (or the user's
    // default for a new one), renamed over target, off the list. False (the
    // partial file stays as it was) when any step fails.
    bool commit(const QString& target);
    // Deleted and off the list.
    void discard();
    QString errorString() const { return m_error; }

private:
    friend class PartialFiles;
    PartialFile(PartialFiles& store, QString path, int fd, qint64 held);
    bool fail(const QString& what);
    void close();

    PartialFiles& m_store;
    const QString m_path;
    int m_fd;
    qint64 m_held;
    QString m_error;
};

class PartialFiles
{
public:
    static constexpr int MaxAgeDays = 7;
    static constexpr int MaxListed = 256;
    static constexpr qsizetype MaxNameBytes = 255;
    static constexpr char Suffix[] = ".parlino-part";

    // listPath: the store's list, in the program's data folder.
    explicit PartialFiles(QString listPath);

    // The partial file's name for a target named targetName.
    static QString NameFor(const QString& targetName, const PartialOffer& offer);
    static QString PathFor(const QString& target, const PartialOffer& offer);
    // A name this store could have made (hidden, with the suffix).
    static bool IsPartialName(const QString& fileName);

    enum class Status {
        Opened,  // file is set: held() bytes from before, or a new empty one
        Busy,    // another transfer writes it now
        Failed,  // it cannot be made or used here (error says why)
    };
    struct Opening {
        Status status = Status::Failed;
        std::unique_ptr<PartialFile> file;
        QString error;
    };
    // The partial file of the offer beside target. One last written more than
    // MaxAgeDays before now, or holding more than the offered size, is
    // emptied first: the transfer starts from zero.
    Opening open(const QString& target, const PartialOffer& offer, const QDateTime& now);

    // Deletes the listed partial files last written more than MaxAgeDays
    // before now (not one a transfer writes), forgets those gone or no longer
    // partial files; the number deleted.
    int sweep(const QDateTime& now);
    // The paths listed now.
    QStringList listed() const;

private:
    friend class PartialFile;
    void add(const QString& path);
    void forget(const QString& path);
    bool write(const QStringList& paths) const;

    const QString m_listPath;
};
