#pragma once

class QTcpSocket;

// Closes a socket that no connection owns any more (its connection object is
// going). Bytes still queued are sent first, as closing a blocking socket
// would, within LingerMs; then the socket deletes itself.
void CloseDetachedSocket(QTcpSocket* socket);

namespace DetachedSocket {
inline constexpr int LingerMs = 10'000;
}
