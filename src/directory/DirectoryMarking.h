#pragma once

#include "base/threads/ThreadSafety.h"

#include <QByteArray>

#include <optional>

class CDirectoryRequest;

// The program's side of the marked datagrams (wire/DirectoryWire.h;
// docs/directory-protocol.md tells the whole exchange): the cookie the server
// gave this program, and this program's device token.
//
// Requests go plain until the server gives a cookie, so a plain server that
// answers them never sees anything else. parlino-directory offers a cookie
// beside its answer to a registration sent from UDP 18231 (the reply socket,
// which the worker sends from); behind a router that gives the socket another
// port that answer never arrives, so a request that went unanswered brings a
// cookie request along on its next try. With a cookie every request is
// marked, and the server answers it at the port it came from. A cookie
// belongs to one server; it is dropped when a marked request has gone
// unanswered for its whole burst (that server may no longer speak them).
//
// The device token (16 random bytes as 32 hex digits, kept in the settings)
// goes with marked registrations: the server keeps a verifier of it with the
// binding, and takes this program's word by it later without a hash and
// whatever wrong words others send for the ID. It proves nothing without the
// word, which travels beside it.
class DirectoryMarking
{
public:
    // A new token when `hex` is not one; returns the token.
    QByteArray adoptDevice(const QByteArray& hex);
    QByteArray device() const;

    // The worker, for the server at `server` (IPv4, host order).
    std::optional<QByteArray> cookie(quint32 server) const;
    // Whether a request about to go should bring a cookie request along
    // (once a pass), and whether its going ends this server's cookie.
    struct Plan {
        bool marked = false;
        QByteArray cookie;
        bool askForCookie = false;
    };
    Plan plan(quint32 server, const CDirectoryRequest& request, bool askedThisPass);
    // The reply socket: a cookie from the server.
    void received(quint32 server, const QByteArray& cookie);

private:
    mutable Mutex m_mutex;
    quint32 m_server GUARDED_BY(m_mutex) = 0;
    QByteArray m_cookie GUARDED_BY(m_mutex);
    QByteArray m_device GUARDED_BY(m_mutex);
};
