#include "security/KeyStorage.h"

#include "base/settings/SettingsStore.h"
#include "security/HandshakeCodec.h"
#include "security/IdentityKey.h"
#include "security/SecurityKeys.h"

#include <QFile>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kSeedPrefix[] = "ed25519-seed:";
constexpr char kFileHeader[] = "# Parlino identity key: keep this file secret.\n";
constexpr qint64 kMaxKeyFile = 4096;
constexpr int kB64u = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

// write may take only part of the data, so the loop goes on from what is done. An interrupted call
// is repeated; a result of 0 counts as failure, or the loop could spin forever.
bool writeAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// The array must not be shared with another QByteArray: data() would detach it, and only the fresh
// copy would be wiped.
void wipe(QByteArray& secret)
{
    if (!secret.isEmpty()) sodium_memzero(secret.data(), static_cast<size_t>(secret.size()));
}

}  // namespace

QString EncodeIdentitySecret(const IdentityKey& key)
{
    // libsodium's coder: no copy of the seed is left in memory that is not wiped.
    QByteArray seed = key.seed();
    QByteArray encoded(static_cast<qsizetype>(sodium_base64_ENCODED_LEN(IdentityKey::SeedBytes, kB64u)), '\0');
    sodium_bin2base64(encoded.data(), static_cast<size_t>(encoded.size()),
                      reinterpret_cast<const unsigned char*>(seed.constData()), static_cast<size_t>(seed.size()),
                      kB64u);
    wipe(seed);
    QString text = QLatin1String(kSeedPrefix) + QString::fromLatin1(encoded.constData());
    wipe(encoded);
    return text;
}

std::unique_ptr<IdentityKey> DecodeIdentitySecret(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    if (!trimmed.startsWith(QLatin1String(kSeedPrefix))) return nullptr;
    QByteArray encoded = trimmed.sliced(qsizetype(sizeof kSeedPrefix) - 1).toLatin1();
    // Exactly the canonical text of a seed (libsodium refuses stray bits).
    QByteArray seed(IdentityKey::SeedBytes, '\0');
    size_t length = 0;
    const char* end = nullptr;
    const bool decoded =
        encoded.size() == qsizetype(sodium_base64_ENCODED_LEN(IdentityKey::SeedBytes, kB64u) - 1)
        && sodium_base642bin(reinterpret_cast<unsigned char*>(seed.data()), static_cast<size_t>(seed.size()),
                             encoded.constData(), static_cast<size_t>(encoded.size()), nullptr, &length, &end, kB64u)
               == 0
        && length == size_t(IdentityKey::SeedBytes) && end == encoded.constData() + encoded.size();
    wipe(encoded);
    std::unique_ptr<IdentityKey> key = decoded ? IdentityKey::fromSeed(seed) : nullptr;
    wipe(seed);
    return key;
}

std::unique_ptr<IdentityKey> ReadIdentityKeyFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {
    };
    // The open descriptor is examined, not the path, so the checks hold for the very file that is
    // read below. The size limit also bounds the buffer.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size > kMaxKeyFile) {
        ::close(fd);
        return nullptr;
    }
    // Somebody widened the mode: the secret is made private again.
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    QByteArray content(static_cast<qsizetype>(st.st_size), '\0');
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::read(fd, content.data() + done, static_cast<size_t>(content.size() - done));
        if (n < 0 && errno == EINTR) continue;
        // A file that shrank since fstat ends early; the buffer is then cut to what was really
        // read.
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
    content.truncate(done);
    std::unique_ptr<IdentityKey> key;
    for (const QByteArray& line : content.split('\n')) {
        // The first line with the prefix decides: if it does not decode, the result is null and
        // later lines are not tried.
        if (line.startsWith(kSeedPrefix)) {
            key = DecodeIdentitySecret(QString::fromLatin1(line));
            break;
        }
    }
    wipe(content);
    return key;
}

bool WriteIdentityKeyFile(const QString& path, const IdentityKey& key)
{
    // A file of its own, private from the first byte, then moved over the old one.
    const QByteArray target = QFile::encodeName(path);
    // The temporary file lies in the same folder, so rename stays within one file system and
    // replaces the target in one step. For a target "key" and process 4242 it is "key.new-4242".
    const QByteArray temp = target + ".new-" + QByteArray::number(::getpid());
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    QByteArray content = QByteArray(kFileHeader) + EncodeIdentitySecret(key).toLatin1() + '\n';
    // The umask can take bits from the mode given to open; fchmod sets exactly 0600. fsync comes
    // before the rename, so that a crash does not leave the final name on a file without its data.
    const bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
    wipe(content);
    // close stands first so that it runs even when writing failed. rename is reached only when
    // everything before it succeeded; otherwise the old key file stays as it was.
    if (::close(fd) != 0 || !ok || ::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

QByteArray RecordedPublicKey(const SettingsStore& settings)
{
    const QByteArray text = settings.readText(Keys::IdentityPublicKey).toLatin1();
    return HandshakeCodec::DecodeB64u(text, IdentityKey::PublicKeyBytes).value_or(QByteArray());
}

namespace {

// The seed's text turned into a key, then wiped and dropped from the
// settings store (the key's own memory is guarded).
std::unique_ptr<IdentityKey> takeSecret(SettingsStore& settings, QString secret)
{
    settings.forgetSecret(Keys::IdentityKey);
    std::unique_ptr<IdentityKey> key = DecodeIdentitySecret(secret);
    WipeSecretText(secret);
    return key;
}

// The key the keyring holds.
std::unique_ptr<IdentityKey> takeKeyringKey(SettingsStore& settings)
{
    return takeSecret(settings, settings.readText(Keys::IdentityKey));
}

// A new key's seed into the keyring, with no copy left behind in memory.
void storeInKeyring(SettingsStore& settings, const IdentityKey& key)
{
    QString secret = EncodeIdentitySecret(key);
    settings.stageSecret(Keys::IdentityKey, secret);
    settings.commitSecret(Keys::IdentityKey);
    settings.forgetSecret(Keys::IdentityKey);
    WipeSecretText(secret);
}

void recordPublicKey(SettingsStore& settings, const IdentityKey& key)
{
    const QString text = QString::fromLatin1(HandshakeCodec::EncodeB64u(key.publicKey()));
    if (settings.readText(Keys::IdentityPublicKey) != text) settings.writeText(Keys::IdentityPublicKey, text);
}

}  // namespace

StoredIdentityKey LoadOrCreateIdentityKey(SettingsStore& settings, const QString& keyFile)
{
    StoredIdentityKey out;
    if (std::unique_ptr<IdentityKey> key = takeKeyringKey(settings)) {
        out.key = std::move(key);
        out.where = StoredIdentityKey::Where::Keyring;
        recordPublicKey(settings, *out.key);
        // A copy the file kept from a run without keyring is not needed any more.
        if (std::unique_ptr<IdentityKey> old = ReadIdentityKeyFile(keyFile);
            old && old->publicKey() == out.key->publicKey()) {
            QFile::remove(keyFile);
        }
        return out;
    }
    // A key already in its file stays there: moving it would write to a
    // keyring that may ask to be unlocked at every start.
    if (std::unique_ptr<IdentityKey> fromFile = ReadIdentityKeyFile(keyFile)) {
        out.key = std::move(fromFile);
        out.where = StoredIdentityKey::Where::File;
        recordPublicKey(settings, *out.key);
        return out;
    }
    // The key is in a keyring that does not answer now: a new one would be a
    // changed key to every contact, and the old one back at the next start.
    if (!settings.keyringAvailable() && !RecordedPublicKey(settings).isEmpty()) {
        out.where = StoredIdentityKey::Where::Locked;
        out.tellUser = true;
        return out;
    }
    std::shared_ptr<IdentityKey> key = IdentityKey::generate();
    if (!key) return out;
    out.key = key;
    if (settings.keyringAvailable()) {
        storeInKeyring(settings, *key);
        if (settings.keyringAvailable()) {
            out.where = StoredIdentityKey::Where::Keyring;
            recordPublicKey(settings, *key);
            return out;
        }
    }
    out.where =
        WriteIdentityKeyFile(keyFile, *key) ? StoredIdentityKey::Where::File : StoredIdentityKey::Where::ThisRunOnly;
    if (out.where == StoredIdentityKey::Where::File) recordPublicKey(settings, *key);
    out.tellUser = true;
    return out;
}

std::shared_ptr<IdentityKey> RereadIdentityKey(SettingsStore& settings)
{
    std::optional<QString> secret = settings.rereadSecret(Keys::IdentityKey);
    if (!secret) return nullptr;
    std::shared_ptr<IdentityKey> key = takeSecret(settings, std::move(*secret));
    if (key) recordPublicKey(settings, *key);
    return key;
}
