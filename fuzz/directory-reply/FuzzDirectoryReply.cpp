// Any bytes as a datagram arriving on the directory reply port. When the
// first byte is odd, the rest is taken as a body and framed with its correct
// checksum first, so the parser's inner paths are reached as often as the
// drop path. The reply is dropped exactly when the framing is bad; otherwise
// its key and address are texts of the datagram without a NUL and its port is
// a port number.
#include "directory/DirectoryDatagram.h"
#include "directory/wire/DirectoryWire.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace wire = parlino::directory::wire;

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

bool inside(const QByteArray& text, const std::vector<std::uint8_t>& datagram)
{
    if (text.contains('\0')) return false;
    if (text.isEmpty()) return true;
    const QByteArray all(reinterpret_cast<const char*>(datagram.data()), qsizetype(datagram.size()));
    return all.contains(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    std::vector<std::uint8_t> datagram;
    if (data[0] & 1) {
        datagram = wire::FrameDatagram(std::span<const std::uint8_t>(data + 1, size - 1));
    } else {
        datagram.assign(data + 1, data + size);
    }
    const std::span<const std::uint8_t> bytes(datagram);
    const wire::ParsedDatagram parsed = wire::ParseDatagram(bytes);
    const std::optional<DirectoryReply> reply = ParseDirectoryReply(bytes);
    const bool dropped =
        parsed.status == wire::ParseStatus::TooShort || parsed.status == wire::ParseStatus::BadChecksum;
    check(reply.has_value() != dropped);
    if (!reply) return 0;
    check(datagram.size() >= wire::MinDatagramSize);
    check(static_cast<std::uint8_t>(reply->opcode) == datagram[wire::ChecksumSize]);
    check(inside(reply->key, datagram) && inside(reply->address, datagram));
    check(reply->port >= 0 && reply->port <= 65535);
    check(reply->cookie.isEmpty() || (reply->cookie.size() == 16 && inside(reply->cookie, datagram)));
    return 0;
}
