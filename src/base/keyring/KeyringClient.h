#pragma once

#include "base/keyring/KeyringWire.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <memory>

class QProcess;

// The program's side of the keyring helper (parlino-keyring): it starts the
// helper at the first request, sends it one request at a time over its stdin
// and waits for the reply in a short local event loop (so it belongs on the
// thread it was made on, the UI thread). A helper that is missing, dies, sends
// what is not a reply or does not answer within the limit is ended, and the
// request counts as unavailable. An idle helper is let go (its stdin closed)
// after a few seconds and at the end; none outlives this object.
class KeyringClient : public QObject
{
    Q_OBJECT

public:
    using Result = KeyringWire::Result;

    struct Limits {
        int replyMs = 8000;  // from the request to its reply, the helper's start included
        // An idle helper is let go after this: the reads at start come within
        // a fraction of a second of each other, the writes rarely.
        int idleMs = 2000;
        int exitMs = 1000;  // a helper let go that has not ended by then is killed
    };

    KeyringClient(QString program, QStringList arguments, Limits limits);
    // The program's helper, found where the modules are (base/platform/Modules.h).
    KeyringClient();
    ~KeyringClient() override;

    Result read(const QString& service, const QString& key, QString* value);
    // An empty value deletes the entry.
    Result write(const QString& service, const QString& key, const QString& value);

    // The running helper's process id, 0 when there is none (for tests).
    qint64 helperPid() const;

private:
    struct Pending;

    Result call(KeyringWire::Request request, QString* value);
    bool start();
    void takeReplies();
    void helperEnded(QProcess* process);
    void abandon(const char* why);
    void letGo();
    void failPending();

    const QString m_program;
    const QStringList m_arguments;
    const Limits m_limits;
    QProcess* m_process = nullptr;                   // the helper in use
    std::deque<std::shared_ptr<Pending>> m_pending;  // sent, in the order the replies come
    KeyringWire::FrameReader m_reader;
    quint32 m_nextId = 1;
    QTimer m_idle;
};
