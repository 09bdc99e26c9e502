/*
 * Turns a received datagram into a checked Request and builds the reply datagrams. The wire parser
 * splits the bytes into an opcode and fields; DecodeRequest then applies the server's own rules on
 * field count, word, port and ID, and reports the first one broken. Replies go back through the
 * same wire format, with the ID or payload as the caller passes it.
 */
#include "Request.h"

#include <charconv>

namespace parlino::directory {

const char* ToString(DecodeStatus status)
{
    switch (status) {
    case DecodeStatus::Ok:
        return "ok";
    case DecodeStatus::TooLong:
        return "too long";
    case DecodeStatus::BadFrame:
        return "bad frame";
    case DecodeStatus::UnknownOpcode:
        return "unknown opcode";
    case DecodeStatus::BadFieldCount:
        return "wrong number of fields";
    case DecodeStatus::BadId:
        return "bad ID";
    case DecodeStatus::BadWord:
        return "bad security word";
    case DecodeStatus::BadPort:
        return "bad port";
    }
    return "?";
}

bool IsRegistrationOpcode(std::uint8_t opcode)
{
    return (opcode >= 'A' && opcode <= 'Z') || (opcode >= 'a' && opcode <= 'z');
}

// The bytes are read as unsigned, so those from 0x80 up, such as UTF-8 letters, pass; as signed
// chars they would be negative and fail the first test.
bool IsValidId(std::string_view id)
{
    if (id.empty() || id.size() > MaxIdLength) return false;
    for (unsigned char c : id)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

// The limit of five characters keeps the sum far from overflow: "99999" is still computed exactly
// and then fails the range test. Leading zeros count as characters, so "00080" is 80 but "000080"
// fails.
static std::optional<std::uint16_t> ParsePort(std::string_view text)
{
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The result holds views, not copies, so the datagram buffer must not be reused while the Request
// is in use. `status` may be null; a local then takes the writes.
std::optional<Request> DecodeRequest(std::span<const std::uint8_t> datagram, DecodeStatus* status)
{
    DecodeStatus dummy;
    DecodeStatus& st = status ? *status : dummy;
    if (datagram.size() > MaxDatagramSize) {
        st = DecodeStatus::TooLong;
        return std::nullopt;
    }
    const auto parsed = wire::ParseDatagram(datagram);
    if (!parsed.ok()) {
        st = DecodeStatus::BadFrame;
        return std::nullopt;
    }
    Request r;
    r.opcode = parsed.opcode;
    if (parsed.opcode == wire::OpQuery || parsed.opcode == wire::OpUnregister) {
        r.kind = parsed.opcode == wire::OpQuery ? RequestKind::Query : RequestKind::Unregistration;
        if (parsed.fields.size() != 1) {
            st = DecodeStatus::BadFieldCount;
            return std::nullopt;
        }
        r.id = parsed.fields[0];
    } else if (IsRegistrationOpcode(parsed.opcode)) {
        r.kind = RequestKind::Registration;
        if (parsed.fields.size() != 2) {
            st = DecodeStatus::BadFieldCount;
            return std::nullopt;
        }
        // Kept whole beside the split ID and word, because BuildRegistrationReply sends it back
        // unchanged.
        r.payload = parsed.fields[0];
        const auto split = wire::SplitRegistrationPayload(r.payload);
        r.id = split.id;
        r.word = split.word;
        if (r.word.size() > MaxWordLength) {
            st = DecodeStatus::BadWord;
            return std::nullopt;
        }
        const auto port = ParsePort(parsed.fields[1]);
        if (!port) {
            st = DecodeStatus::BadPort;
            return std::nullopt;
        }
        r.port = *port;
    } else {
        st = DecodeStatus::UnknownOpcode;
        return std::nullopt;
    }
    // One check for all three kinds, run last: a registration with both a bad port and a bad ID is
    // reported as BadPort.
    if (!IsValidId(r.id)) {
        st = DecodeStatus::BadId;
        return std::nullopt;
    }
    st = DecodeStatus::Ok;
    return r;
}

// Only A-Z change, independent of locale; other bytes, including UTF-8 ones, stay as they are and
// so still compare exactly.
std::string NormalizeId(std::string_view id)
{
    std::string out(id);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string FormatIpv4(std::uint32_t a)
{
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' + std::to_string((a >> 8) & 0xFF)
           + '.' + std::to_string(a & 0xFF);
}

Bytes BuildRegistrationReply(const Request& registration)
{
    return wire::BuildDatagram(registration.opcode, {registration.payload});
}

Bytes BuildRefusedReply(std::string_view id)
{
    // The ID only: never the word, and never longer than the request.
    return wire::BuildDatagram(wire::OpRefused, {id});
}

Bytes BuildQueryReply(std::string_view id) { return wire::BuildDatagram(wire::OpQuery, {id}); }

// Three fields mark an online ID; the overload above sends the ID alone for an offline one.
Bytes BuildQueryReply(std::string_view id, std::uint32_t address, std::uint16_t port)
{
    const std::string addr = FormatIpv4(address);
    const std::string portText = std::to_string(port);
    return wire::BuildDatagram(wire::OpQuery, {id, addr, portText});
}

Bytes BuildUnregistrationReply(std::string_view id) { return wire::BuildDatagram(wire::OpUnregister, {id}); }

}  // namespace parlino::directory
