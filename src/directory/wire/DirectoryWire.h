#pragma once
// Directory datagrams, both directions, written once here.
//
//   datagram = checksum body
//   checksum = 4 bytes: int32, little-endian, two's complement; the sum of every
//              byte of body, each taken as a signed 8-bit value (-128..127)
//   body     = opcode *field
//   opcode   = 1 byte
//   field    = *(any byte but NUL) NUL          ; 8-bit text, numbers as decimal
//
// Requests (program -> server UDP 18236 by default):
//   registration   opcode = appCode (a letter, "w" by default)
//                  fields = payload, chat port      payload = ID [0x01 word]
//                  (no 0x01 when the security word is empty)
//   query          "?"  fields = ID
//   unregistration "-"  fields = ID
// Replies (server -> requester's address, UDP 18231):
//   appCode  fields = the registration payload      registration in force
//   "?"      fields = ID [, address, chat port]     offline / online there
//   "!"      fields = any text                      ID bound to another word
//   "-"      fields = ID                            unregistration done
// A receiver drops datagrams of 6 bytes or less (MinDatagramSize is 7: the
// checksum, the opcode, one byte of text and its NUL).
//
// Marked datagrams, spoken only between Parlino programs and parlino-directory
// (docs/directory-protocol.md tells why and how):
//   marked   = "+" "P1" NUL cookie NUL [kind NUL *(arg NUL)]
//   cookie   = "" / 16 lowercase hex digits
//   kind     = 1 byte: appCode (registration), "?" (query) or "-" (unregistration);
//              any other byte is free for a later kind (">" is set aside for the next)
//   args     = registration: payload, chat port [, device]   device = 32 hex digits
//              query, unregistration: ID
// Program -> server: a marked request, or a cookie request (empty cookie, no
// kind). Server -> program, at the request's source address and port: the
// cookie reply ("+" "P1" NUL cookie NUL) to a cookie request or to a marked
// request whose cookie it does not take, and the plain reply of the kind to one
// whose cookie it takes. A plain server drops "+" datagrams as an unknown
// opcode; a plain program never sends one.
//
// Example: the query for "bob" has body 3F 62 6F 62 00 (sum 370) and travels
// as 72 01 00 00 3F 62 6F 62 00.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlino::directory::wire {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t PayloadSeparator = 0x01;
inline constexpr std::uint8_t OpQuery = '?';
inline constexpr std::uint8_t OpUnregister = '-';
inline constexpr std::uint8_t OpRefused = '!';
inline constexpr std::uint8_t DefaultAppCode = 'w';

inline constexpr std::size_t ChecksumSize = 4;
inline constexpr std::size_t MinDatagramSize = 7;
inline constexpr std::size_t MaxFields = 8;

inline constexpr std::uint16_t ReplyPort = 18231;  // the program's directory socket
inline constexpr std::uint16_t DefaultServerPort = 18236;
inline constexpr std::uint16_t ChatPort = 18234;

// Sum of the bytes as signed 8-bit values, wrapping like a 32-bit int.
std::int32_t Checksum(std::span<const std::uint8_t> body);

// Checksum (4 bytes, little-endian) followed by the body.
Bytes FrameDatagram(std::span<const std::uint8_t> body);

// Opcode byte, then each field followed by a NUL. A field that contains a NUL
// cannot be framed: throws std::invalid_argument.
Bytes BuildBody(std::uint8_t opcode, std::initializer_list<std::string_view> fields);
Bytes BuildBody(std::uint8_t opcode, std::span<const std::string_view> fields);

// FrameDatagram(BuildBody(...)).
Bytes BuildDatagram(std::uint8_t opcode, std::initializer_list<std::string_view> fields);
Bytes BuildDatagram(std::uint8_t opcode, std::span<const std::string_view> fields);

// Registration payload: the ID, then 0x01 and the word when the word is not empty.
std::string MakeRegistrationPayload(std::string_view id, std::string_view word);

struct RegistrationPayload {
    std::string_view id;    // up to the first 0x01
    std::string_view word;  // after it (empty without one)
    bool hasSeparator = false;
};
RegistrationPayload SplitRegistrationPayload(std::string_view payload);

// Request datagrams as the program sends them.
Bytes BuildRegistration(std::uint8_t appCode, std::string_view id, std::string_view word,
                        std::uint16_t chatPort = ChatPort);
Bytes BuildQuery(std::string_view id);
Bytes BuildUnregistration(std::string_view id);

enum class ParseStatus {
    Ok,             // every byte after the opcode belongs to a NUL-ended field
    TooShort,       // fewer than MinDatagramSize bytes
    BadChecksum,    // checksum is not the sum of the body
    Unterminated,   // bytes after the last NUL (opcode, fields, unterminated filled)
    TooManyFields,  // more than MaxFields fields (opcode and the first MaxFields filled)
};
const char* ToString(ParseStatus status);

struct ParsedDatagram {
    ParseStatus status = ParseStatus::TooShort;
    std::uint8_t opcode = 0;
    // Views into the input, without their NULs; valid while the input is.
    std::vector<std::string_view> fields;
    std::string_view unterminated;  // trailing bytes without a NUL
    bool ok() const { return status == ParseStatus::Ok; }
};

// Checked unframe: never reads past the input. On TooShort and BadChecksum
// nothing but the status is set.
ParsedDatagram ParseDatagram(std::span<const std::uint8_t> datagram);
// The fields would point into a destroyed temporary: keep the bytes in a variable.
ParsedDatagram ParseDatagram(Bytes&& datagram) = delete;

inline constexpr std::uint8_t OpMarked = '+';
inline constexpr std::string_view MarkTag = "P1";
inline constexpr std::size_t CookieDigits = 16;
inline constexpr std::size_t DeviceDigits = 32;

// The parts of a marked datagram after its tag; views into the parsed input.
struct Marked {
    std::string_view cookie;                 // "" in a cookie request
    std::uint8_t kind = 0;                   // 0: none (a cookie request or reply)
    std::span<const std::string_view> args;  // the fields after the kind
};
// nullopt unless `parsed` is a marked datagram of this version: opcode "+", tag
// "P1", a cookie that is empty or CookieDigits hex digits, a kind of one byte.
std::optional<Marked> ReadMarked(const ParsedDatagram& parsed);
bool IsHexText(std::string_view text, std::size_t digits);  // lowercase hex, exactly that long

Bytes BuildCookieRequest();
Bytes BuildCookieReply(std::string_view cookie);
// A request of the given kind and fields, marked with the cookie.
Bytes BuildMarked(std::string_view cookie, std::uint8_t kind, std::span<const std::string_view> args);

// The key text of a reply: from offset 5 up to the first NUL or the end
// (empty when the datagram is shorter than 6 bytes). No checks.
std::string_view KeyText(std::span<const std::uint8_t> datagram);

}  // namespace parlino::directory::wire
