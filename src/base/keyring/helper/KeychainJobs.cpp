#include "base/keyring/helper/KeychainJobs.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

namespace {

using KeyringWire::Result;

// Runs a keychain job to its end (or the time limit) and maps its outcome.
Result runJob(QKeychain::Job& job, int limitMs)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);  // never let the library fall back to a plain file
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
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

Result readEntry(const QString& service, const QString& key, QString* value, int limitMs)
{
    QKeychain::ReadPasswordJob job(service);
    job.setKey(key);
    const Result r = runJob(job, limitMs);
    if (r == Result::Ok) *value = job.textData();
    return r;
}

Result writeEntry(const QString& service, const QString& key, const QString& value, int limitMs)
{
    if (value.isEmpty()) {
        QKeychain::DeletePasswordJob job(service);
        job.setKey(key);
        const Result r = runJob(job, limitMs);
        return r == Result::NotFound ? Result::Ok : r;
    }
    QKeychain::WritePasswordJob job(service);
    job.setKey(key);
    job.setTextData(value);
    return runJob(job, limitMs);
}

}  // namespace

KeyringWire::Reply RunKeychainRequest(const KeyringWire::Request& request, int limitMs)
{
    KeyringWire::Reply reply;
    reply.id = request.id;
    switch (request.op) {
    case KeyringWire::Op::Read:
        reply.result = readEntry(request.service, request.key, &reply.value, limitMs);
        break;
    case KeyringWire::Op::Write:
        reply.result = writeEntry(request.service, request.key, request.value, limitMs);
        break;
    }
    return reply;
}
