// The keyring module: secrets through QtKeychain (the Secret Service). Kept
// out of the program so that QtKeychain and the GLib stack it brings are
// loaded at the first secret read, after the main window is up.
#include "base/modules/KeyringModule.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

namespace {

constexpr int kKeyringTimeoutMs = 8000;

using Result = KeyringBackend::Result;

// Runs a keychain job to its end (or the time limit) and maps its outcome.
Result runJob(QKeychain::Job& job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);  // never let the library fall back to a plain file
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(kKeyringTimeoutMs, &loop, &QEventLoop::quit);
    job.start();
    if (!finished) loop.exec();
    if (!finished) return Result::Unavailable;
    switch (job.error()) {
    case QKeychain::NoError:
        return Result::Ok;
    case QKeychain::EntryNotFound:
        return Result::NotFound;
    default:
        return Result::Unavailable;
    }
}

class KeychainBackend final : public KeyringBackend
{
public:
    Result read(const QString& service, const QString& key, QString* value) override
    {
        QKeychain::ReadPasswordJob job(service);
        job.setKey(key);
        const Result r = runJob(job);
        if (r == Result::Ok && value) *value = job.textData();
        return r;
    }

    Result write(const QString& service, const QString& key, const QString& value) override
    {
        if (value.isEmpty()) {
            QKeychain::DeletePasswordJob job(service);
            job.setKey(key);
            const Result r = runJob(job);
            return r == Result::NotFound ? Result::Ok : r;
        }
        QKeychain::WritePasswordJob job(service);
        job.setKey(key);
        job.setTextData(value);
        return runJob(job);
    }
};

}  // namespace

extern "C" Q_DECL_EXPORT KeyringBackend* parlino_keyring_backend()
{
    static KeychainBackend backend;
    return &backend;
}
