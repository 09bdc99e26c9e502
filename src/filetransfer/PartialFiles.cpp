#include "filetransfer/PartialFiles.h"

#include "filetransfer/ContentDigest.h"
#include "filetransfer/FileTexts.h"
#include "security/HandshakeCodec.h"
#include "security/Sodium.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

using Stat = struct stat;

constexpr char kHeader[] = "# Parlino partial files v1\n";
constexpr char kKeyLabel[] = "Parlino partial v1";
constexpr int kKeyBytes = 16;
// A listed path, percent-encoded; the list read is bounded by these.
constexpr qsizetype kMaxLine = 8192;
constexpr qint64 kMaxListBytes = PartialFiles::MaxListed * kMaxLine + sizeof kHeader;

QByteArray local(const QString& path) { return QFile::encodeName(path); }

QDateTime modified(const Stat& st) { return QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec); }

// A file this store may delete: a partial file's name, and a regular file of this user.
bool deletable(const QString& path, Stat& st)
{
    return PartialFiles::IsPartialName(QFileInfo(path).fileName()) && lstat(local(path).constData(), &st) == 0
           && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// No transfer writes it: its lock can be had.
bool unlocked(const QString& path)
{
    const int fd = ::open(local(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A new file's mode as the user's umask makes it.
mode_t defaultMode()
{
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:")) continue;
            bool ok = false;
            const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok) mask = mode_t(value);
        }
    }
    return 0666 & ~mask;
}

// The target's name cut to n bytes without splitting a character.
QByteArray cut(const QString& name, qsizetype n)
{
    QByteArray bytes = name.toUtf8();
    if (bytes.size() <= n) return bytes;
    while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) --n;
    bytes.truncate(n);
    return bytes;
}

}  // namespace

// ---------------------------------------------------------------- one file

PartialFile::PartialFile(PartialFiles& store, QString path, int fd, qint64 held)
    : m_store(store)
    , m_path(std::move(path))
    , m_fd(fd)
    , m_held(held)
{
}

PartialFile::~PartialFile()
{
    if (m_fd < 0) return;
    if (m_held == 0) {
        discard();
    } else {
        close();
    }
}

void PartialFile::close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool PartialFile::fail(const QString& what)
{
    m_error = what;
    return false;
}

std::optional<QByteArray> PartialFile::digestHeld(ContentDigest& state, const std::atomic<bool>* stop,
                                                  std::atomic<qint64>* done) const
{
    if (m_fd < 0) return std::nullopt;
    return DigestDescriptor(m_fd, m_held, stop, &state, done);
}

bool PartialFile::append(QByteArrayView bytes)
{
    if (m_fd < 0) return fail(qt_error_string(EBADF));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(m_fd, bytes.data() + done, size_t(bytes.size() - done), m_held);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(qt_error_string(n < 0 ? errno : ENOSPC));
        done += n;
        m_held += n;
    }
    return true;
}

bool PartialFile::empty()
{
    if (m_fd < 0 || ftruncate(m_fd, 0) != 0) return fail(qt_error_string(m_fd < 0 ? EBADF : errno));
    m_held = 0;
    return true;
}

bool PartialFile::sync() const
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    return fsync(m_fd) == 0;
}

bool PartialFile::commit(const QString& target)
{
    if (m_fd < 0) return fail(qt_error_string(EBADF));
    if (fsync(m_fd) != 0) return fail(qt_error_string(errno));
    // As a save over it would leave it: the mode of what was there.
    Stat was{};
    const bool replaces = stat(local(target).constData(), &was) == 0 && S_ISREG(was.st_mode);
    if (fchmod(m_fd, replaces ? (was.st_mode & 07777) : defaultMode()) != 0) return fail(qt_error_string(errno));
    if (rename(local(m_path).constData(), local(target).constData()) != 0) return fail(qt_error_string(errno));
    // The rename itself is on disk too.
    const int dir = ::open(local(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    m_store.forget(m_path);
    close();
    return true;
}

void PartialFile::discard()
{
    if (m_fd < 0) return;
    unlink(local(m_path).constData());
    m_store.forget(m_path);
    close();
}

// ---------------------------------------------------------------- the store

PartialFiles::PartialFiles(QString listPath)
    : m_listPath(std::move(listPath))
{
}

QString PartialFiles::NameFor(const QString& targetName, const PartialOffer& offer)
{
    SodiumReady();
    QByteArray what(kKeyLabel, sizeof kKeyLabel);  // with its 0
    for (const QByteArray& part :
         {offer.senderId.toCaseFolded().toUtf8(), offer.fileName.toUtf8(), QByteArray::number(offer.size)}) {
        what += part;
        what += '\0';
    }
    what += offer.digest;
    unsigned char key[kKeyBytes];
    crypto_generichash(key, sizeof key, reinterpret_cast<const unsigned char*>(what.constData()),
                       static_cast<unsigned long long>(what.size()), nullptr, 0);
    const QByteArray tail =
        '.' + HandshakeCodec::EncodeB64u(QByteArrayView(reinterpret_cast<const char*>(key), sizeof key)) + Suffix;
    return QString::fromUtf8('.' + cut(targetName, MaxNameBytes - 1 - tail.size()) + tail);
}

QString PartialFiles::PathFor(const QString& target, const PartialOffer& offer)
{
    const QFileInfo info(target);
    return info.absolutePath() + QLatin1Char('/') + NameFor(info.fileName(), offer);
}

bool PartialFiles::IsPartialName(const QString& fileName)
{
    return fileName.startsWith(QLatin1Char('.')) && fileName.endsWith(QLatin1String(Suffix))
           && fileName.size() > 1 + qsizetype(sizeof Suffix - 1);
}

PartialFiles::Opening PartialFiles::open(const QString& target, const PartialOffer& offer, const QDateTime& now)
{
    Opening out;
    const QString path = PathFor(target, offer);
    // Never through a link someone put at that name.
    const int fd = ::open(local(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        out.error = errno == ELOOP ? FileText::NotAPlainFile : qt_error_string(errno);
        return out;
    }
    Stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        ::close(fd);
        out.error = FileText::NotAPlainFile;
        return out;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        out.status = why == EWOULDBLOCK ? Status::Busy : Status::Failed;
        out.error = qt_error_string(why);
        return out;
    }
    qint64 held = st.st_size;
    if (held > offer.size || modified(st) < now.addDays(-MaxAgeDays)) {
        if (ftruncate(fd, 0) != 0) {
            out.error = qt_error_string(errno);
            ::close(fd);
            return out;
        }
        held = 0;
    }
    add(path);
    out.status = Status::Opened;
    out.file.reset(new PartialFile(*this, path, fd, held));
    return out;
}

QStringList PartialFiles::listed() const
{
    QFile f(m_listPath);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    for (const QByteArray& line : f.read(kMaxListBytes).split('\n')) {
        if (line.isEmpty() || line.startsWith('#') || line.size() > kMaxLine) continue;
        const QString path = QFile::decodeName(QByteArray::fromPercentEncoding(line));
        if (!QDir::isAbsolutePath(path) || out.contains(path)) continue;
        out << path;
        if (out.size() == MaxListed) break;
    }
    return out;
}

bool PartialFiles::write(const QStringList& paths) const
{
    QDir().mkpath(QFileInfo(m_listPath).absolutePath());
    QSaveFile f(m_listPath);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QByteArray all(kHeader);
    for (const QString& p : paths) all += local(p).toPercentEncoding("/") + '\n';
    f.write(all);
    return f.commit();
}

void PartialFiles::add(const QString& path)
{
    QStringList paths = listed();
    if (paths.contains(path)) return;
    paths.removeIf([](const QString& p) {
        Stat st{};
        return lstat(local(p).constData(), &st) != 0;
    });
    // Full: an entry that is no partial file of ours goes first, else the
    // one written longest ago, deleted (one a transfer writes now is only
    // forgotten: far fewer are written at once than are listed).
    while (paths.size() >= MaxListed) {
        qsizetype oldest = 0;
        QDateTime oldestTime;
        for (qsizetype i = 0; i < paths.size(); ++i) {
            Stat st{};
            if (!deletable(paths[i], st)) {
                oldest = i;
                break;
            }
            if (!oldestTime.isValid() || modified(st) < oldestTime) {
                oldest = i;
                oldestTime = modified(st);
            }
        }
        Stat st{};
        if (deletable(paths[oldest], st) && unlocked(paths[oldest])) unlink(local(paths[oldest]).constData());
        paths.removeAt(oldest);
    }
    paths << path;
    write(paths);
}

void PartialFiles::forget(const QString& path)
{
    QStringList paths = listed();
    if (paths.removeAll(path) > 0) write(paths);
}

int PartialFiles::sweep(const QDateTime& now)
{
    const QStringList paths = listed();
    QStringList kept;
    int deleted = 0;
    const QDateTime cutoff = now.addDays(-MaxAgeDays);
    for (const QString& p : paths) {
        Stat st{};
        if (!deletable(p, st)) continue;
        if (modified(st) < cutoff && unlocked(p) && unlink(local(p).constData()) == 0) {
            ++deleted;
            continue;
        }
        kept << p;
    }
    if (kept != paths) write(kept);
    return deleted;
}
