#pragma once

#include <QByteArrayView>

class QHostAddress;
class QString;
class QTcpSocket;

// The TCP socket of one connection to a peer (chat, alert, file), as every
// connection object of the program opens, writes and lets go of it.

// Why a connection to a peer ended from the peer's side: it closed, or the
// network went down (the socket's error says so).
enum class PeerCloseCause { PeerClosed, NetworkDown };

// Starts connecting to address:port from the program's listen address (null:
// any address; --listen-address names one); false, with nothing started, when
// port is not a TCP port.
bool ConnectToPeer(QTcpSocket* socket, const QHostAddress& listen, const QString& address, int port);

// Queues bytes on a connected socket; false when it is not connected or did
// not take them whole. `flush` writes at once instead of at the next turn of
// the event loop.
bool WriteToPeer(QTcpSocket* socket, QByteArrayView bytes, bool flush);

// Every write goes out at once instead of waiting until the peer has
// acknowledged the one before (no Nagle), which a peer that delays its
// acknowledgements would hold back for tens of milliseconds. Now on a
// connected socket, and once connected on one still connecting (it has no
// system socket to take the option before).
void SendWithoutDelay(QTcpSocket* socket);

// Closes a socket that no connection owns any more (its connection object is
// going). Bytes still queued are sent first, as closing a blocking socket
// would, within PeerSocket::LingerMs; then the socket deletes itself.
void CloseDetachedSocket(QTcpSocket* socket);

namespace PeerSocket {
inline constexpr int LingerMs = 10'000;
}
