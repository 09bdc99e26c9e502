#include "DirectoryWire.h"

#include <stdexcept>

namespace parlino::directory::wire {

std::int32_t Checksum(std::span<const std::uint8_t> body)
{
    // Unsigned arithmetic wraps; the result is the two's-complement sum.
    std::uint32_t sum = 0;
    // The cast through int8_t extends the sign, so 0xFF adds -1: the body FF 03 sums to 2, not
    // 258.
    for (std::uint8_t b : body)
        sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b)));
    return static_cast<std::int32_t>(sum);
}

Bytes FrameDatagram(std::span<const std::uint8_t> body)
{
    const auto sum = static_cast<std::uint32_t>(Checksum(body));
    Bytes out;
    out.reserve(ChecksumSize + body.size());
    // Shifting fixes the byte order whatever the host's: a sum of -2 goes out as FE FF FF FF.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes BuildBody(std::uint8_t opcode, std::span<const std::string_view> fields)
{
    std::size_t size = 1;
    for (auto f : fields) {
        // A NUL inside a field would end it early and shift every later field at the receiver, so
        // this is refused before anything is built.
        if (f.find('\0') != std::string_view::npos) throw std::invalid_argument("directory field contains a NUL byte");
        size += f.size() + 1;
    }
    Bytes body;
    body.reserve(size);
    body.push_back(opcode);
    for (auto f : fields) {
        body.insert(body.end(), f.begin(), f.end());
        body.push_back(0);
    }
    return body;
}

Bytes BuildBody(std::uint8_t opcode, std::initializer_list<std::string_view> fields)
{
    return BuildBody(opcode, std::span<const std::string_view>(fields.begin(), fields.size()));
}

Bytes BuildDatagram(std::uint8_t opcode, std::span<const std::string_view> fields)
{
    return FrameDatagram(BuildBody(opcode, fields));
}

Bytes BuildDatagram(std::uint8_t opcode, std::initializer_list<std::string_view> fields)
{
    return FrameDatagram(BuildBody(opcode, fields));
}

std::string MakeRegistrationPayload(std::string_view id, std::string_view word)
{
    std::string payload(id);
    if (!word.empty()) {
        payload.push_back(static_cast<char>(PayloadSeparator));
        payload.append(word);
    }
    return payload;
}

RegistrationPayload SplitRegistrationPayload(std::string_view payload)
{
    RegistrationPayload r;
    // The first separator divides; later ones stay in the word.
    const auto sep = payload.find(static_cast<char>(PayloadSeparator));
    if (sep == std::string_view::npos) {
        r.id = payload;
        return r;
    }
    r.id = payload.substr(0, sep);
    // A separator at the very end gives an empty word, and only hasSeparator tells that from a
    // payload without one.
    r.word = payload.substr(sep + 1);
    r.hasSeparator = true;
    return r;
}

Bytes BuildRegistration(std::uint8_t appCode, std::string_view id, std::string_view word, std::uint16_t chatPort)
{
    // Both strings need names here because the field list below holds only views of them.
    const std::string payload = MakeRegistrationPayload(id, word);
    const std::string port = std::to_string(chatPort);
    return BuildDatagram(appCode, {payload, port});
}

Bytes BuildQuery(std::string_view id) { return BuildDatagram(OpQuery, {id}); }

Bytes BuildUnregistration(std::string_view id) { return BuildDatagram(OpUnregister, {id}); }

const char* ToString(ParseStatus status)
{
    switch (status) {
    case ParseStatus::Ok:
        return "ok";
    case ParseStatus::TooShort:
        return "too short";
    case ParseStatus::BadChecksum:
        return "bad checksum";
    case ParseStatus::Unterminated:
        return "unterminated field";
    case ParseStatus::TooManyFields:
        return "too many fields";
    }
    return "?";
}

ParsedDatagram ParseDatagram(std::span<const std::uint8_t> datagram)
{
    ParsedDatagram r;
    // From here on the body has at least three bytes, so reading body[0] and taking size() - 1
    // cannot go out of range.
    if (datagram.size() < MinDatagramSize) {
        r.status = ParseStatus::TooShort;
        return r;
    }
    std::uint32_t stated = 0;
    for (std::size_t i = 0; i < ChecksumSize; ++i) stated |= static_cast<std::uint32_t>(datagram[i]) << (8 * i);
    const auto body = datagram.subspan(ChecksumSize);
    if (static_cast<std::int32_t>(stated) != Checksum(body)) {
        r.status = ParseStatus::BadChecksum;
        return r;
    }
    r.opcode = body[0];
    const char* text = reinterpret_cast<const char*>(body.data()) + 1;
    const std::string_view rest(text, body.size() - 1);
    std::size_t pos = 0;
    while (pos < rest.size()) {
        const auto nul = rest.find('\0', pos);
        // Tested before the field limit, so eight fields followed by loose bytes report
        // Unterminated, while a ninth complete field reports TooManyFields.
        if (nul == std::string_view::npos) {
            r.unterminated = rest.substr(pos);
            r.status = ParseStatus::Unterminated;
            return r;
        }
        if (r.fields.size() == MaxFields) {
            r.status = ParseStatus::TooManyFields;
            return r;
        }
        // Two NULs in a row give an empty field: "bob", NUL, NUL becomes "bob" and "".
        r.fields.push_back(rest.substr(pos, nul - pos));
        pos = nul + 1;
    }
    r.status = ParseStatus::Ok;
    return r;
}

bool IsHexText(std::string_view text, std::size_t digits)
{
    if (text.size() != digits) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<Marked> ReadMarked(const ParsedDatagram& parsed)
{
    if (!parsed.ok() || parsed.opcode != OpMarked || parsed.fields.size() < 2 || parsed.fields[0] != MarkTag)
        return std::nullopt;
    Marked m;
    m.cookie = parsed.fields[1];
    if (!m.cookie.empty() && !IsHexText(m.cookie, CookieDigits)) return std::nullopt;
    if (parsed.fields.size() > 2) {
        if (parsed.fields[2].size() != 1) return std::nullopt;
        m.kind = static_cast<std::uint8_t>(parsed.fields[2][0]);
        m.args = std::span<const std::string_view>(parsed.fields).subspan(3);
    }
    return m;
}

Bytes BuildCookieRequest() { return BuildDatagram(OpMarked, {MarkTag, std::string_view()}); }

Bytes BuildCookieReply(std::string_view cookie) { return BuildDatagram(OpMarked, {MarkTag, cookie}); }

Bytes BuildMarked(std::string_view cookie, std::uint8_t kind, std::span<const std::string_view> args)
{
    const char kindText = static_cast<char>(kind);
    std::vector<std::string_view> fields{MarkTag, cookie, std::string_view(&kindText, 1)};
    fields.insert(fields.end(), args.begin(), args.end());
    return BuildDatagram(OpMarked, std::span<const std::string_view>(fields));
}

std::string_view KeyText(std::span<const std::uint8_t> datagram)
{
    if (datagram.size() <= ChecksumSize + 1) return {};
    const std::string_view rest(reinterpret_cast<const char*>(datagram.data()) + ChecksumSize + 1,
                                datagram.size() - ChecksumSize - 1);
    // Without a NUL, find returns npos and substr takes everything to the end.
    return rest.substr(0, rest.find('\0'));
}

}  // namespace parlino::directory::wire
