#include "NetLab.h"

#include <QCoreApplication>
#include <QDir>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Building the lab starts miniupnpd on two routers, each after a STUN check.
constexpr int UpMs = 60000;
constexpr int DownMs = 30000;

QString Sbin(const QString& program)
{
    for (const QString& dir : {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}) {
        const QString path = dir + QLatin1Char('/') + program;
        if (QFileInfo::exists(path)) return path;
    }
    return program;
}

// Runs a program to its end, for at most ms (then kills it).
NetLab::Run RunToEnd(const QString& program, const QStringList& args, int ms)
{
    NetLab::Run run;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted()) return run;
    run.finished = p.waitForFinished(ms);
    if (!run.finished) {
        p.kill();
        p.waitForFinished();
    }
    run.exitCode = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

NetLab::Run RunScript(const QStringList& args, int ms)
{
    return RunToEnd(QStringLiteral("bash"), QStringList{NetLab::script()} + args, ms);
}

}  // namespace

NetLab::NetLab() { m_state.setAutoRemove(true); }

NetLab::~NetLab() { down(); }

QString NetLab::script()
{
    return qEnvironmentVariable("PARLINO_SOURCE_DIR") + QStringLiteral("/tests/netlab/netlab.sh");
}

QString NetLab::unavailableReason()
{
    if (!QFileInfo::exists(script())) return QStringLiteral("netlab: skipped: %1 is missing").arg(script());
    const Run check = RunScript({QStringLiteral("check")}, 15000);
    if (check.finished && check.exitCode == 0) return QString();
    const QString said = QString::fromLocal8Bit(check.out + check.err).trimmed();
    return said.isEmpty() ? QStringLiteral("netlab: skipped: the lab cannot be made here") : said;
}

bool NetLab::up(const Options& options, QString* why)
{
    if (!m_state.isValid()) {
        *why = QStringLiteral("no folder for the lab");
        return false;
    }
    QStringList args{QStringLiteral("up"), m_state.path(), QStringLiteral("--owner"),
                     QString::number(QCoreApplication::applicationPid())};
    if (!options.directoryProgram.isEmpty()) args << QStringLiteral("--directory") << options.directoryProgram;
    if (options.lossPercent > 0) args << QStringLiteral("--loss") << QString::number(options.lossPercent);
    if (options.delayMs > 0) args << QStringLiteral("--delay") << QString::number(options.delayMs);
    if (options.denyMappings) args << QStringLiteral("--deny-mappings");
    const Run run = RunScript(args, UpMs);
    if (!run.finished || run.exitCode != 0) {
        *why = QString::fromLocal8Bit(run.err + run.out).trimmed();
        if (!run.finished) *why += QStringLiteral(" (no end within %1 s)").arg(UpMs / 1000);
        down();
        return false;
    }
    // The script names the lab in its state file: PREFIX=plab-PID-TAG.
    QFile env(m_state.filePath(QStringLiteral("lab.env")));
    if (!env.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("the lab left no state file");
        return false;
    }
    for (const QByteArray& line : env.readAll().split('\n')) {
        if (line.startsWith("PREFIX=")) m_prefix = QString::fromLatin1(line.mid(7).trimmed());
    }
    if (m_prefix.isEmpty()) *why = QStringLiteral("the lab's state file names no prefix");
    return !m_prefix.isEmpty();
}

bool NetLab::down()
{
    if (!QFileInfo::exists(m_state.filePath(QStringLiteral("lab.env")))) {
        m_prefix.clear();
        return true;
    }
    const Run run = RunScript({QStringLiteral("down"), m_state.path()}, DownMs);
    const bool gone = run.finished && run.exitCode == 0;
    if (!gone) qWarning("netlab: removing the lab failed: %s", (run.err + run.out).constData());
    m_prefix.clear();
    return gone;
}

QStringList NetLab::command(const QString& host, const QString& program, const QStringList& args) const
{
    return QStringList{QStringLiteral("netns"), QStringLiteral("exec"), namespaceName(host), program} + args;
}

void NetLab::start(QProcess& process, const QString& host, const QString& program, const QStringList& args) const
{
    // "ip netns exec" ends by exec'ing the program, so the process is the program.
    process.start(Sbin(QStringLiteral("ip")), command(host, program, args));
}

NetLab::Run NetLab::run(const QString& host, const QString& program, const QStringList& args, int ms) const
{
    return RunToEnd(Sbin(QStringLiteral("ip")), command(host, program, args), ms);
}

QString NetLab::routerForwardings(const QString& router) const
{
    const Run r = run(router, Sbin(QStringLiteral("nft")),
                      {QStringLiteral("list"), QStringLiteral("chain"), QStringLiteral("inet"),
                       QStringLiteral("filter"), QStringLiteral("prerouting_miniupnpd")});
    return QString::fromLocal8Bit(r.out);
}

bool NetLab::setLoss(const QString& router, int percent) const
{
    const Run r = RunScript({QStringLiteral("loss"), m_state.path(), router, QString::number(percent)}, 10000);
    return r.finished && r.exitCode == 0;
}

NetNamespaceScope::NetNamespaceScope(const NetLab& lab, const QString& host)
{
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const QByteArray path = QFile::encodeName(QStringLiteral("/var/run/netns/") + lab.namespaceName(host));
    const int target = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (m_home >= 0 && target >= 0) m_entered = ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
}

NetNamespaceScope::~NetNamespaceScope()
{
    if (m_entered) ::setns(m_home, CLONE_NEWNET);
    if (m_home >= 0) ::close(m_home);
}
