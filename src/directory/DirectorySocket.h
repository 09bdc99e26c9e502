#pragma once

#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

#include <cstdint>
#include <span>

class DirectoryService;

// The reply socket of the directory client on UDP 18231. Every reply of the
// directory server arrives here, on the UI thread:
//
// - dropped: 6 bytes or shorter, not from the address the directoryServerV2
//   setting resolves to, or a wrong checksum;
// - then, under the queue lock, the first request with the reply's opcode and
//   a payload equal to the key text (ignoring case) is the matching one:
//   appCode  acknowledges the matching registration
//   "?"      acknowledges the matching query and sets the contact's address
//            and port (empty and 0: offline)
//   "!"      the identifier is taken: one message box, however many such
//            replies arrive while it is up, then the identity dialog
//   "w"      lights the directory indicator
//   "+"      a cookie for marking requests (DirectoryMarking.h)
//   and a matching request that is retiring is deleted.
class CDirectorySocket : public QObject
{
    Q_OBJECT
public:
    explicit CDirectorySocket(DirectoryService& directory, QObject* parent = nullptr);
    ~CDirectorySocket() override;

    // Exclusively: a second instance on the same address stays silent
    // instead of taking replies meant for the first.
    bool Bind(const QHostAddress& address, quint16 port);
    int descriptor() const { return static_cast<int>(m_socket.socketDescriptor()); }
    QAbstractSocket::SocketState state() const { return m_socket.state(); }

    // Handles one datagram from sender; false when it was dropped.
    bool ProcessReply(std::span<const std::uint8_t> datagram, const QHostAddress& sender);
    // Whether sender is the directory server of the current settings.
    bool IsFromDirectoryServer(const QHostAddress& sender) const;
    // The "!" message (or the identity dialog after it) is on screen.
    bool RefusalShowing() const { return m_refusalShowing; }

private:
    void OnReadyRead();
    void ShowRefusal();

    DirectoryService& m_directory;
    QUdpSocket m_socket;
    bool m_refusalShowing = false;  // UI thread only
};
