#pragma once
// Server-side reading of the directory requests (the framing itself
// is in src/directory/wire/DirectoryWire.h) and building of the replies.
//
// On top of the wire grammar the server insists on:
//   registration  opcode A-Z / a-z, exactly 2 fields: payload, port
//                 payload = ID [0x01 word]; port = 1-5 digits, 1..65535
//   query "?"     exactly 1 field: ID
//   unreg "-"     exactly 1 field: ID
//   ID            1..MaxIdLength bytes, none of them a control byte or a space
//   word          0..MaxWordLength bytes (empty = no word)
//   marked "+"    (see DirectoryWire.h) the same requests as kinds, the
//                 registration with an optional device token of 32 hex
//                 digits; or a cookie request (empty cookie, no kind, no args)
// Anything else is dropped without a reply.

#include "DirectoryWire.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlino::directory {

using wire::Bytes;

inline constexpr std::size_t MaxDatagramSize = 1024;
inline constexpr std::size_t MaxIdLength = 255;
inline constexpr std::size_t MaxWordLength = 255;
// The only reply longer than its request is the "?" answer for an online
// person: it adds the address and the port, each NUL-ended.
inline constexpr std::size_t MaxReplyGrowth = sizeof("255.255.255.255") + sizeof("65535");

enum class RequestKind { Registration, Query, Unregistration, CookieRequest };

enum class DecodeStatus {
    Ok,
    TooLong,
    BadFrame,  // the wire parser refused it (short, checksum, NULs)
    UnknownOpcode,
    BadFieldCount,
    BadId,
    BadWord,
    BadPort,
    BadMark,  // a "+" datagram that is not a marked request of this version
    BadDevice,
};
const char* ToString(DecodeStatus status);

struct Request {
    RequestKind kind = RequestKind::Query;
    std::uint8_t opcode = 0;
    std::string_view payload;  // registration payload as sent (ID [0x01 word])
    std::string_view id;
    std::string_view word;
    std::uint16_t port = 0;
    // Marked requests: the cookie ("" when none) and the device token of a
    // registration ("" when none).
    bool marked = false;
    std::string_view cookie;
    std::string_view device;
};

// Views into `datagram`; valid while it is.
std::optional<Request> DecodeRequest(std::span<const std::uint8_t> datagram, DecodeStatus* status = nullptr);

bool IsRegistrationOpcode(std::uint8_t opcode);
bool IsValidId(std::string_view id);

// IDs are compared without regard to (ASCII) letter case, as the program does.
std::string NormalizeId(std::string_view id);

std::string FormatIpv4(std::uint32_t hostOrderAddress);

// The echo of a registration, plain or marked: its code letter and payload.
Bytes BuildRegistrationReply(const Request& registration);
Bytes BuildRefusedReply(std::string_view id);
Bytes BuildQueryReply(std::string_view id);  // offline
Bytes BuildQueryReply(std::string_view id, std::uint32_t hostOrderAddress, std::uint16_t port);
Bytes BuildUnregistrationReply(std::string_view id);

}  // namespace parlino::directory
