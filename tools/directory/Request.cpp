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
    case DecodeStatus::BadMark:
        return "bad mark";
    case DecodeStatus::BadDevice:
        return "bad device token";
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

namespace {
std::optional<std::uint16_t> ParsePort(std::string_view text)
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
}  // namespace

namespace {

// A plain request, or the kind and args of a marked one.
DecodeStatus DecodeFields(std::uint8_t opcode, std::span<const std::string_view> fields, bool marked, Request& r)
{
    r.opcode = opcode;
    if (opcode == wire::OpQuery || opcode == wire::OpUnregister) {
        r.kind = opcode == wire::OpQuery ? RequestKind::Query : RequestKind::Unregistration;
        if (fields.size() != 1) return DecodeStatus::BadFieldCount;
        r.id = fields[0];
    } else if (IsRegistrationOpcode(opcode)) {
        r.kind = RequestKind::Registration;
        // A marked registration may add the device token.
        if (fields.size() != 2 && !(marked && fields.size() == 3)) return DecodeStatus::BadFieldCount;
        r.payload = fields[0];
        const auto split = wire::SplitRegistrationPayload(r.payload);
        r.id = split.id;
        r.word = split.word;
        if (r.word.size() > MaxWordLength) return DecodeStatus::BadWord;
        const auto port = ParsePort(fields[1]);
        if (!port) return DecodeStatus::BadPort;
        r.port = *port;
        if (fields.size() == 3) {
            if (!wire::IsHexText(fields[2], wire::DeviceDigits)) return DecodeStatus::BadDevice;
            r.device = fields[2];
        }
    } else {
        return DecodeStatus::UnknownOpcode;
    }
    return IsValidId(r.id) ? DecodeStatus::Ok : DecodeStatus::BadId;
}

}  // namespace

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
    if (parsed.opcode == wire::OpMarked) {
        const auto marked = wire::ReadMarked(parsed);
        if (!marked) {
            st = DecodeStatus::BadMark;
            return std::nullopt;
        }
        r.marked = true;
        r.cookie = marked->cookie;
        if (marked->kind == 0) {
            // Nothing but the ask for a cookie.
            if (!r.cookie.empty()) {
                st = DecodeStatus::BadMark;
                return std::nullopt;
            }
            r.kind = RequestKind::CookieRequest;
            r.opcode = wire::OpMarked;
            st = DecodeStatus::Ok;
            return r;
        }
        st = DecodeFields(marked->kind, marked->args, true, r);
    } else {
        st = DecodeFields(parsed.opcode, parsed.fields, false, r);
    }
    if (st != DecodeStatus::Ok) return std::nullopt;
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
