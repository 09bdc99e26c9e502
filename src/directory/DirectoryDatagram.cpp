#include "directory/DirectoryDatagram.h"

#include "directory/DirectoryRequest.h"

#include <charconv>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wire = parlino::directory::wire;

namespace {

std::string_view view(const QByteArray& bytes) { return {bytes.constData(), static_cast<size_t>(bytes.size())}; }

// The request's opcode and fields, plain or (with a cookie) marked; a marked
// registration carries the device token too.
std::optional<wire::Bytes> build(const CDirectoryRequest& request, int chatPort, const QByteArray* cookie,
                                 const QByteArray& device)
{
    const std::string port = std::to_string(chatPort);
    std::vector<std::string_view> fields{view(request.GetPayload())};
    if (request.GetPortSuffix()) {
        fields.push_back(port);
        if (cookie && !device.isEmpty()) fields.push_back(view(device));
    }
    const auto opcode = static_cast<std::uint8_t>(request.GetOpcode());
    try {
        if (cookie) return wire::BuildMarked(view(*cookie), opcode, fields);
        return wire::BuildDatagram(opcode, std::span<const std::string_view>(fields));
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<wire::Bytes> BuildRequestDatagram(const CDirectoryRequest& request, int chatPort)
{
    return build(request, chatPort, nullptr, {});
}

std::optional<wire::Bytes> BuildMarkedRequestDatagram(const CDirectoryRequest& request, int chatPort,
                                                      const QByteArray& cookie, const QByteArray& device)
{
    return build(request, chatPort, &cookie, device);
}

namespace {

// The field after the key: the parsed fields first, then the trailing text
// that has no NUL.
std::optional<std::string_view> fieldAt(const wire::ParsedDatagram& parsed, size_t index)
{
    // With two parsed fields and a trailing "80", index 2 yields "80" and index 3 nothing.
    if (index < parsed.fields.size()) return parsed.fields[index];
    if (index == parsed.fields.size() && !parsed.unterminated.empty()) return parsed.unterminated;
    return std::nullopt;
}

int portNumber(std::string_view text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not part of the number, so "80x" must be
    // caught by the end check. "-5" parses and falls to the range check.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
    // A port the peer cannot listen on would send the chat somewhere else.
    if (value < 0 || value > 65535) return 0;
    return value;
}

QByteArray bytes(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

std::optional<DirectoryReply> ParseDirectoryReply(std::span<const std::uint8_t> datagram)
{
    const wire::ParsedDatagram parsed = wire::ParseDatagram(datagram);
    if (parsed.status == wire::ParseStatus::TooShort || parsed.status == wire::ParseStatus::BadChecksum) {
        return std::nullopt;
    }
    DirectoryReply reply;
    reply.opcode = static_cast<char>(parsed.opcode);
    reply.key = bytes(wire::KeyText(datagram));
    if (parsed.opcode == wire::OpMarked) {
        if (const auto marked = wire::ReadMarked(parsed); marked && marked->kind == 0)
            reply.cookie = bytes(marked->cookie);
        return reply;
    }
    if (const auto address = fieldAt(parsed, 1)) {
        reply.address = bytes(*address);
        if (const auto port = fieldAt(parsed, 2)) reply.port = portNumber(*port);
    }
    return reply;
}
