// Feeds arbitrary bytes to a SecureLink as the first bytes a peer sends, on
// either side of a connection, and to the parsers of the handshake's tokens.
// Nothing may crash, a message taken out may not pass the cap, and a link
// that failed stays failed. The first byte picks the side and how the rest
// is split into reads.
#include "security/HandshakeCodec.h"
#include "security/IdentityKey.h"
#include "security/SecureLink.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

const std::shared_ptr<IdentityKey>& identity()
{
    static const std::shared_ptr<IdentityKey> key = IdentityKey::generate();
    return key;
}

constexpr qsizetype kCap = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const QByteArrayView input(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const bool accepting = data[0] & 1;
    const qsizetype split = input.isEmpty() ? 0 : (data[0] >> 1) % (input.size() + 1);

    using namespace HandshakeCodec;
    (void)CommandWord(input);
    if (const auto token = KeyToken(input)) {
        (void)ParseOffer(*token);
        (void)ParseAnswer(*token);
    }
    (void)ParseProof(input);

    SecureLink link(kCap);
    qsizetype written = 0;
    link.setWriter([&](QByteArrayView b) {
        written += b.size();
        return true;
    });
    if (accepting) {
        link.startAccepting(identity(), "chat");
        link.sendGreeting("INIT");
    } else {
        link.startConnecting(identity(), "chat");
    }
    bool failed = false;
    for (QByteArrayView part : {input.first(split), input.sliced(split)}) {
        link.feed(part);
        for (int i = 0; i < 10'000; ++i) {
            QByteArray message;
            const SecureLink::Status s = link.next(message);
            if (s == SecureLink::Status::Message) {
                check(message.size() <= kCap);
                // The connecting side answers an offer as the chat socket does.
                if (!accepting && link.state() == SecureLink::State::OfferReceived) {
                    link.send("RQST @Name: a (b)\n@Address: 127.0.0.1:18234\n@Key: NotYet");
                }
                continue;
            }
            if (s == SecureLink::Status::Secured) continue;
            if (s == SecureLink::Status::Failed) failed = true;
            break;
        }
        if (failed) check(link.state() == SecureLink::State::Failed);
    }
    return 0;
}
