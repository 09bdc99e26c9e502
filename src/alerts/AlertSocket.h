#pragma once

#include "alerts/AlertProtocol.h"
#include "security/PeerConnection.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

class AlertService;
class QTcpSocket;

// One alert connection, on either side.
//
// Sending side: made for (recipient's ID, recipient's address, text), it
// connects to the recipient's alert port, answers INIT with ALRT, and on AAOK
// or ADND writes the answer into the group chat view and ends. A connect that
// fails tells the user which contact could not be reached.
//
// Receiving side: made on accept with the socket, it sends INIT, takes the
// ALRT apart and answers it: ADND under Do Not Disturb or when too many
// "Alert!" windows are open, otherwise AAOK, the sound and an "Alert!" window.
// It then reads nothing more and stays until the sender closes it.
//
// Either side ends with Destroy(), which takes it out of AlertList, closes the
// socket and deletes the object once control is back in the event loop.
// Connections are children of the service, which deletes any left when it goes.
// Everything runs on the UI thread; socket notifications arrive queued, so a
// connection may end in any handler. Notices a peer causes wait their turn in
// the prompt queue; while one waits, this connection's further messages wait
// too, and a close that comes meanwhile is handled after them.
class CAlertSocket : public QObject
{
    Q_OBJECT
public:
    using CloseCause = PeerCloseCause;

    // The sending side, unconnected (see Connect).
    CAlertSocket(AlertService& service, const QString& identifier, const QString& address, const QString& alertText);
    // The receiving side; takes the accepted socket.
    CAlertSocket(AlertService& service, QTcpSocket* accepted);
    ~CAlertSocket() override;
    CAlertSocket(const CAlertSocket&) = delete;
    CAlertSocket& operator=(const CAlertSocket&) = delete;

    // Handles one complete message (without its NUL): 0 to go on reading, a
    // negative value when no more bytes of this connection are to be handled
    // (the connection may be gone).
    int ProcessMessage(QByteArrayView message);
    // Leaves AlertList, closes the socket and deletes the object later.
    void Destroy();

    // Sends one message; the NUL is appended here. False when there is no
    // connected socket or the bytes could not be queued.
    bool Send(QByteArrayView text);
    // The receiving side's "INIT", with the offer of sealing when encryption is on.
    bool SendGreeting(QByteArrayView text);
    // Every message of this connection is sealed, both ways.
    bool IsEncrypted() const { return m_link->isSealed(); }
    // Starts an asynchronous connect, bound to the listen address when one is
    // set; the outcome arrives as OnConnect.
    void Connect(const QString& address, int port);
    // Closes the socket; bytes already sent still go out. No notification of
    // this socket reaches the connection afterwards.
    void Close();

    // The socket notifications. Public so tests can deliver the rare ones (a
    // network that goes down) by hand.
    void OnConnect(bool connected);
    void OnReceive();
    void OnClose(CloseCause cause);

    bool IsIncoming() const { return m_incoming; }
    bool IsDestroyed() const { return m_link->isDestroyed(); }
    // The recipient (sending side) or the sender (receiving side).
    const QString& GetIdentifier() const { return m_identifier; }
    const QString& GetNickName() const { return m_nickName; }
    // Sending side: the recipient's; receiving side: the one the sender claims.
    const QString& GetAddress() const { return m_address; }
    const QString& GetKey() const { return m_key; }
    const QString& GetAlertText() const { return m_alertText; }
    // Receiving side: where the connection comes from.
    const QHostAddress& GetPeerAddress() const { return m_peerAddress; }
    QTcpSocket* socket() const { return m_link->socket(); }

private:
    enum class Stage {
        Connecting,     // sending: not connected yet
        WaitingInit,    // sending: connected, INIT not yet here
        WaitingAnswer,  // sending: ALRT sent
        WaitingAlert,   // receiving: INIT sent
        Answered,       // receiving: AAOK or ADND sent; nothing more is read
    };

    PeerConnection* makeLink();
    // The time limit of the stage the connection is in.
    void startTimeLimit();
    int handleInit();
    int handleAnswer(bool received);
    int handleAlert(QByteArrayView message);
    // The recipient proved its key: checked against the one known for its
    // ID before the alert goes out. Negative when the connection ended.
    int onSecured();
    // The link cannot go on: the sender is told, the connection ends.
    void onLinkFailed(SecureLink::Failure why);
    // Shows a notice in its turn; this connection's messages wait for it.
    int postNotice(const QString& text, const QString& caption);

    AlertService& m_service;
    // The socket and the sealed link; a child of this object.
    PeerConnection* const m_link;
    QString m_identifier;
    QString m_nickName;
    QString m_address;
    QString m_key;
    QString m_alertText;
    QHostAddress m_peerAddress;
    const bool m_incoming;
    Stage m_stage;
};
