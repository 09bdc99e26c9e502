#pragma once

#include "directory/wire/DirectoryWire.h"

#include <QByteArray>

#include <optional>
#include <span>

class CDirectoryRequest;

// The client's side of the directory datagrams: what a queued request sends
// and what a reply says. The framing itself lives in wire/DirectoryWire.h.

// Opcode, payload, NUL, and for the registration the chat port and a NUL;
// framed. nullopt when the payload cannot be framed (it holds a NUL).
std::optional<parlino::directory::wire::Bytes> BuildRequestDatagram(const CDirectoryRequest& request, int chatPort);
// The same request marked with the server's cookie; a registration also
// carries the device token (when not empty).
std::optional<parlino::directory::wire::Bytes> BuildMarkedRequestDatagram(const CDirectoryRequest& request,
                                                                          int chatPort, const QByteArray& cookie,
                                                                          const QByteArray& device);

// One reply as the reply socket reads it.
struct DirectoryReply {
    char opcode = 0;
    QByteArray key;  // the text from offset 5 up to the first NUL
    // For "?" replies: the reported address (empty: offline) and chat port
    // (0 when missing, not a number or out of range).
    QByteArray address;
    int port = 0;
    // A cookie reply (opcode "+"): the server's cookie for this program.
    QByteArray cookie;
};

// nullopt for datagrams to drop: 6 bytes or shorter, or a checksum that is
// not the sum of the signed bytes after it. Reads only inside the datagram,
// also when its last text has no NUL.
std::optional<DirectoryReply> ParseDirectoryReply(std::span<const std::uint8_t> datagram);
