#pragma once

#include "base/net/InstanceMessage.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

// One running copy per user, display and listen address: the first start
// claims a local socket in the user's runtime folder (only the user may
// reach it) and listens there; a later start hands its list file (or only
// "show yourself") to it and ends. A socket left behind by a copy that is
// gone is taken over. The claim is made under a lock file, so two starts at
// once do not both become the first.
//
// What arrives is checked as any outside input: a peer that is not this
// user is dropped at once; at most MaxClients connections at a time, each
// with ClientTimeoutMs to send one bounded request (InstanceMessage);
// anything else closes the connection without effect.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxClients = 4;
    static constexpr int ClientTimeoutMs = 3000;
    // How long a later start waits for the first to answer.
    static constexpr int HandOverTimeoutMs = 5000;

    enum class Claim {
        First,       // this copy runs (and listens for later starts)
        HandedOver,  // the running copy took the request: this start ends
        NoAnswer,    // a copy runs but did not take it
    };

    // socketPath: where the channel lives (channelPath).
    explicit SingleInstance(const QString& socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The channel of this user on this display for this listen address (null:
    // all addresses) and data folder, in the runtime folder; empty when the
    // user has no usable runtime folder (then every start runs on its own).
    static QString channelPath(const QString& display, const QHostAddress& listenAddress, const QString& dataFolder);
    // The display this start shows its windows on ("wayland:wayland-0",
    // "xcb::0", ...), from the platform and its variable.
    static QString currentDisplay(const QString& platformName);

    // Hands listFile (absolute; empty: nothing to open) to the running copy,
    // or becomes the one that runs.
    Claim claim(const QString& listFile);
    bool listening() const;
    // Connections of later starts being served now.
    int clients() const { return m_clients; }
    const QString& socketPath() const { return m_path; }

Q_SIGNALS:
    // A later start asked: open that list (empty: only show the window).
    void requested(const QString& listFile);

private:
    Claim handOver(QLocalSocket& socket, const QByteArray& request);
    bool listen();
    void onNewConnection();
    void onClientData(QLocalSocket* client);

    QString m_path;
    std::unique_ptr<QLocalServer> m_server;
    int m_clients = 0;
};
