#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The network lab of tests/netlab/netlab.sh for tests: a small internet of
// network namespaces (a public host with the directory server, home routers
// doing NAT with the real miniupnpd, hosts behind them), built in a folder of
// its own and removed when the object goes, also when the test fails. A
// watchdog removes it should the test process die first.
//
// Hosts: pub, peer, ra, rb, rc (routers), a1, a2 (behind ra), b1 (behind rb),
// c1 (behind rc, which maps nothing). Addresses: see the constants below.
class NetLab
{
public:
    struct Options {
        QString directoryProgram;   // parlino-directory on pub; empty: none
        int lossPercent = 0;        // dropped by ra and rb
        int delayMs = 0;            // on ra's and rb's links to the internet, each way
        bool denyMappings = false;  // ra and rb refuse every UPnP mapping, speak no NAT-PMP
    };

    static inline const QHostAddress Public{QStringLiteral("198.18.0.1")};
    static inline const QHostAddress Peer{QStringLiteral("198.18.0.2")};
    static inline const QHostAddress RouterA{QStringLiteral("198.18.0.11")};
    static inline const QHostAddress RouterB{QStringLiteral("198.18.0.12")};
    static inline const QHostAddress RouterC{QStringLiteral("198.18.0.13")};
    static inline const QHostAddress HomeGateway{QStringLiteral("192.168.1.1")};
    static inline const QHostAddress HomeHost{QStringLiteral("192.168.1.10")};    // a1, b1, c1
    static inline const QHostAddress SecondHost{QStringLiteral("192.168.1.11")};  // a2

    NetLab();
    ~NetLab();
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    // Empty when a lab can be made here; otherwise the plain reason, for QSKIP.
    static QString unavailableReason();
    static QString script();

    // Builds the lab; false with the script's words in *why.
    bool up(const Options& options, QString* why);
    // Removes it (also done by the destructor); true when nothing of it is left.
    bool down();
    bool isUp() const { return !m_prefix.isEmpty(); }

    QString stateDir() const { return m_state.path(); }
    QString namespaceName(const QString& host) const { return m_prefix + QLatin1Char('-') + host; }
    // The program and arguments that run program on host.
    QStringList command(const QString& host, const QString& program, const QStringList& args) const;
    // Starts program on host; the process's PID is the program's own.
    void start(QProcess& process, const QString& host, const QString& program, const QStringList& args) const;

    struct Run {
        bool finished = false;
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // Runs program on host to its end, for at most ms.
    Run run(const QString& host, const QString& program, const QStringList& args, int ms = 15000) const;
    // The router's port forwardings as nftables lists them (ra, rb, rc).
    QString routerForwardings(const QString& router) const;
    // Changes the share of forwarded packets ra or rb drops.
    bool setLoss(const QString& router, int percent) const;

private:
    QTemporaryDir m_state;
    QString m_prefix;
};

// While it lives, the calling thread works in a host's network namespace:
// sockets it creates (and threads it starts) belong to that host, and stay
// there after the scope ends. Only the network namespace changes, so the
// rest of the process (files, Qt's event loop) is unaffected.
class NetNamespaceScope
{
public:
    NetNamespaceScope(const NetLab& lab, const QString& host);
    ~NetNamespaceScope();
    NetNamespaceScope(const NetNamespaceScope&) = delete;
    NetNamespaceScope& operator=(const NetNamespaceScope&) = delete;
    bool entered() const { return m_entered; }

private:
    int m_home = -1;
    bool m_entered = false;
};
