#include "base/keyring/KeyringClient.h"

#include "base/platform/Modules.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QtDebug>

struct KeyringClient::Pending {
    quint32 id = 0;
    bool done = false;
    Result result = Result::Unavailable;
    QString value;
    QEventLoop* loop = nullptr;

    void settle(Result r, QString v = {})
    {
        done = true;
        result = r;
        value = std::move(v);
        if (loop) loop->quit();
    }
};

namespace {

// Ends a helper for sure and waits for it, so no process is left behind.
void endProcess(QProcess* process, int graceMs)
{
    process->disconnect();
    if (process->state() != QProcess::NotRunning) {
        process->closeWriteChannel();
        if (!process->waitForFinished(graceMs)) {
            process->kill();
            process->waitForFinished(-1);
        }
    }
    delete process;
}

}  // namespace

KeyringClient::KeyringClient(QString program, QStringList arguments, Limits limits)
    : m_program(std::move(program))
    , m_arguments(std::move(arguments))
    , m_limits(limits)
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(m_limits.idleMs);
    connect(&m_idle, &QTimer::timeout, this, &KeyringClient::letGo);
}

KeyringClient::KeyringClient()
    : KeyringClient(Modules::findProgram("parlino-keyring"), {}, Limits{})
{
}

KeyringClient::~KeyringClient()
{
    failPending();
    // Children let go earlier and still ending, then the one in use.
    for (QProcess* p : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        if (p != m_process) endProcess(p, m_limits.exitMs);
    }
    if (m_process) endProcess(m_process, m_limits.exitMs);
}

KeyringClient::Result KeyringClient::read(const QString& service, const QString& key, QString* value)
{
    KeyringWire::Request r;
    r.op = KeyringWire::Op::Read;
    r.service = service;
    r.key = key;
    return call(std::move(r), value);
}

KeyringClient::Result KeyringClient::write(const QString& service, const QString& key, const QString& value)
{
    KeyringWire::Request r;
    r.op = KeyringWire::Op::Write;
    r.service = service;
    r.key = key;
    r.value = value;
    return call(std::move(r), nullptr);
}

qint64 KeyringClient::helperPid() const { return m_process ? m_process->processId() : 0; }

KeyringClient::Result KeyringClient::call(KeyringWire::Request request, QString* value)
{
    m_idle.stop();
    if (!m_process && !start()) return Result::Unavailable;
    auto pending = std::make_shared<Pending>();
    pending->id = request.id = m_nextId++;
    m_pending.push_back(pending);
    m_process->write(KeyringWire::encode(request));

    // A request made while another waits (from an event of its loop) queues
    // behind it: the helper answers in order, and each waits for its own.
    QEventLoop loop;
    pending->loop = &loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(m_limits.replyMs);
    if (!pending->done) loop.exec();
    pending->loop = nullptr;
    if (!pending->done) abandon("did not answer in time");
    if (m_pending.empty() && m_process) m_idle.start();
    if (pending->result == Result::Ok && value) *value = pending->value;
    return pending->result;
}

bool KeyringClient::start()
{
    if (m_program.isEmpty()) {
        qWarning().noquote() << "Parlino: the keyring helper parlino-keyring is not in"
                             << Modules::searchPath().join(QStringLiteral(", "));
        return false;
    }
    auto* p = new QProcess(this);
    p->setProgram(m_program);
    p->setArguments(m_arguments);
    // Its stdout carries the replies; what it says on stderr is ours.
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(p, &QProcess::readyReadStandardOutput, this, [this, p] {
        if (p == m_process) takeReplies();
    });
    connect(p, &QProcess::finished, this, [this, p] { helperEnded(p); });
    p->start(QIODevice::ReadWrite);
    if (!p->waitForStarted(m_limits.replyMs)) {
        qWarning().noquote() << "Parlino: the keyring helper" << m_program << "did not start:" << p->errorString();
        endProcess(p, 0);
        return false;
    }
    m_process = p;
    m_reader = {};
    return true;
}

void KeyringClient::takeReplies()
{
    if (!m_process) return;
    m_reader.append(m_process->readAllStandardOutput());
    for (;;) {
        KeyringWire::Reply reply;
        const auto state = m_reader.next(&reply);
        if (state == KeyringWire::FrameReader::State::NeedMore) return;
        if (state != KeyringWire::FrameReader::State::Frame || m_pending.empty() || reply.id != m_pending.front()->id)
            return abandon("sent garbage");
        const std::shared_ptr<Pending> p = m_pending.front();
        m_pending.pop_front();
        p->settle(reply.result, reply.value);
    }
}

void KeyringClient::helperEnded(QProcess* process)
{
    if (process != m_process) {
        process->deleteLater();  // one let go earlier, now ended
        return;
    }
    // Replies it wrote before it ended still count.
    takeReplies();
    if (m_process != process) return;
    if (!m_pending.empty()) qWarning("Parlino: the keyring helper ended before it answered");
    m_process = nullptr;
    m_idle.stop();
    failPending();
    process->deleteLater();
}

void KeyringClient::abandon(const char* why)
{
    if (!m_process) return;
    qWarning("Parlino: the keyring helper %s; it is ended", why);
    QProcess* p = m_process;
    m_process = nullptr;
    m_idle.stop();
    failPending();
    p->disconnect(this);
    p->kill();
    // Reaped when it has gone; the destructor waits for any still ending.
    connect(p, &QProcess::finished, p, &QObject::deleteLater);
}

void KeyringClient::letGo()
{
    if (!m_process || !m_pending.empty()) return;
    QProcess* p = m_process;
    m_process = nullptr;
    p->closeWriteChannel();
    // It ends on the end of its input; one that does not is ended for it.
    QTimer::singleShot(m_limits.exitMs, p, [p] {
        if (p->state() != QProcess::NotRunning) p->kill();
    });
}

void KeyringClient::failPending()
{
    // settle() quits loops that may run a nested request of their own: take
    // the list first.
    std::deque<std::shared_ptr<Pending>> pending;
    pending.swap(m_pending);
    for (const auto& p : pending) p->settle(Result::Unavailable);
}
