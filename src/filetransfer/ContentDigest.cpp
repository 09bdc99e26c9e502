#include "filetransfer/ContentDigest.h"

#include "security/Sodium.h"

#include <QFile>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

static_assert(crypto_generichash_BYTES == ContentDigest::Bytes);

namespace {

constexpr qsizetype kStep = 1024 * 1024;

const unsigned char* bytes(QByteArrayView v) { return reinterpret_cast<const unsigned char*>(v.data()); }

}  // namespace

ContentDigest::ContentDigest()
    : m_state(std::make_unique<crypto_generichash_blake2b_state>())
{
    SodiumReady();
    crypto_generichash_blake2b_init(m_state.get(), nullptr, 0, Bytes);
}

ContentDigest::~ContentDigest() = default;

// The state holds no pointers: a copy is a fork of the hash.
ContentDigest::ContentDigest(const ContentDigest& other)
    : m_state(std::make_unique<crypto_generichash_blake2b_state>(*other.m_state))
{
}

ContentDigest& ContentDigest::operator=(const ContentDigest& other)
{
    *m_state = *other.m_state;
    return *this;
}

void ContentDigest::add(QByteArrayView data)
{
    if (!data.isEmpty())
        crypto_generichash_blake2b_update(m_state.get(), bytes(data), static_cast<unsigned long long>(data.size()));
}

QByteArray ContentDigest::result() const
{
    crypto_generichash_blake2b_state copy = *m_state;
    QByteArray out(Bytes, Qt::Uninitialized);
    crypto_generichash_blake2b_final(&copy, reinterpret_cast<unsigned char*>(out.data()), Bytes);
    return out;
}

QByteArray ContentDigest::Of(QByteArrayView data)
{
    ContentDigest d;
    d.add(data);
    return d.result();
}

std::optional<QByteArray> DigestDescriptor(int fd, qint64 length, const std::atomic<bool>* stop, ContentDigest* into,
                                           std::atomic<qint64>* done)
{
    ContentDigest digest;
    std::vector<char> buffer(kStep);
    qint64 at = 0;
    while (length < 0 || at < length) {
        if (stop && stop->load()) return std::nullopt;
        const size_t want = length < 0 ? buffer.size() : size_t(std::min<qint64>(kStep, length - at));
        const ssize_t n = pread(fd, buffer.data(), want, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) {
            if (length < 0) break;
            return std::nullopt;  // shorter than asked
        }
        digest.add(QByteArrayView(buffer.data(), n));
        at += n;
        if (done) done->store(at);
    }
    if (into) *into = digest;
    return digest.result();
}

std::optional<QByteArray> DigestFile(const QString& path, qint64 length, const std::atomic<bool>* stop,
                                     ContentDigest* into, std::atomic<qint64>* done)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<QByteArray> d = DigestDescriptor(fd, length, stop, into, done);
    close(fd);
    return d;
}
