#include "base/SecretStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

namespace {

constexpr int kKeyringTimeoutMs = 8000;

// Runs a keychain job to its end (or the time limit) and maps its outcome.
SecretStore::Result runJob(QKeychain::Job& job)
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
    if (!finished) return SecretStore::Result::Unavailable;
    switch (job.error()) {
    case QKeychain::NoError:
        return SecretStore::Result::Ok;
    case QKeychain::EntryNotFound:
        return SecretStore::Result::NotFound;
    default:
        return SecretStore::Result::Unavailable;
    }
}

}  // namespace

SecretStore::SecretStore(QString service)
    : m_service(std::move(service))
{
}

SecretStore::Result SecretStore::read(const QString& key, QString* value) const
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(key);
    const Result r = runJob(job);
    if (r == Result::Ok && value) *value = job.textData();
    return r;
}

SecretStore::Result SecretStore::write(const QString& key, const QString& value) const
{
    if (value.isEmpty()) {
        QKeychain::DeletePasswordJob job(m_service);
        job.setKey(key);
        const Result r = runJob(job);
        return r == Result::NotFound ? Result::Ok : r;
    }
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(key);
    job.setTextData(value);
    return runJob(job);
}
