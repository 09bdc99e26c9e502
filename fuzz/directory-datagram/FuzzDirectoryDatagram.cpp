// Fuzz target: any bytes into the directory datagram parser (src/directory/wire)
// and the server's request decoding (tools/directory/Request). Checks, beside
// the sanitizers' memory checks:
//  - the parsed fields lie inside the input;
//  - a datagram parsed Ok is exactly the framing of its opcode and fields;
//  - a request the server accepts gets replies within MaxReplyGrowth bytes of it.
// Each input is tried as it is and as a body framed with its right checksum.
#include "DirectoryWire.h"
#include "Request.h"

#include <cstdlib>
#include <vector>

namespace wire = parlino::directory::wire;
using namespace parlino::directory;

static void Check(bool condition)
{
    if (!condition) std::abort();
}

namespace {

void CheckDatagram(const std::vector<std::uint8_t>& input)
{
    const std::span<const std::uint8_t> bytes(input);
    const auto* begin = reinterpret_cast<const char*>(input.data());
    const auto* end = begin + input.size();

    const auto parsed = wire::ParseDatagram(bytes);
    for (auto f : parsed.fields) Check(f.data() >= begin && f.data() + f.size() <= end);
    if (!parsed.unterminated.empty())
        Check(parsed.unterminated.data() >= begin && parsed.unterminated.data() + parsed.unterminated.size() == end);
    if (parsed.ok()) {
        const auto again = wire::BuildDatagram(parsed.opcode, std::span<const std::string_view>(parsed.fields));
        Check(again == input);
    }
    (void)wire::KeyText(bytes);

    DecodeStatus status;
    const auto request = DecodeRequest(bytes, &status);
    Check(request.has_value() == (status == DecodeStatus::Ok));
    if (request) {
        Check(parsed.ok());
        Check(request->kind == RequestKind::CookieRequest || IsValidId(request->id));
        std::vector<wire::Bytes> replies;
        switch (request->kind) {
        case RequestKind::Registration:
            Check(request->port != 0);
            replies.push_back(BuildRegistrationReply(*request));
            replies.push_back(BuildRefusedReply(request->id));
            break;
        case RequestKind::Query:
            replies.push_back(BuildQueryReply(request->id));
            replies.push_back(BuildQueryReply(request->id, 0xFFFFFFFFu, 65535));
            break;
        case RequestKind::Unregistration:
            replies.push_back(BuildUnregistrationReply(request->id));
            break;
        case RequestKind::CookieRequest:
            break;
        }
        // Every marked request may be answered with a cookie instead.
        if (request->marked) replies.push_back(wire::BuildCookieReply("0123456789abcdef"));
        for (const auto& r : replies) {
            Check(r.size() <= input.size() + MaxReplyGrowth);
            Check(r.size() >= wire::MinDatagramSize);
            Check(wire::ParseDatagram(r).ok());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A private copy, exactly `size` bytes long, so any over-read is caught.
    CheckDatagram(std::vector<std::uint8_t>(data, data + size));
    // The same bytes as a body with its right checksum: mutated datagrams
    // nearly always fail the checksum, and this reaches the decoding behind it.
    CheckDatagram(wire::FrameDatagram(std::span<const std::uint8_t>(data, size)));
    return 0;
}
