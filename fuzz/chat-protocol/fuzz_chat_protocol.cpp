// Feeds arbitrary bytes to the framer in two pieces and takes every message
// apart the way a connection does. Nothing may crash, and no field may grow
// past the token limit.
#include "base/wire/NulFramer.h"
#include "chat/ChatProtocol.h"

#include <cstdint>
#include <cstdlib>

using namespace ChatProtocol;

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

// Fields keep the peer's bytes: at most MaxToken of them, and never more
// characters to show than bytes.
bool withinLimit(const ByteText& s) { return s.bytes().size() <= MaxToken && s.text().size() <= MaxToken; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView all(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = size ? qsizetype(data[0]) % qsizetype(size) : 0;
    NulFramer framer(4096);
    for (QByteArrayView piece : {all.first(cut), all.sliced(cut)}) {
        framer.feed(piece);
        QByteArray message;
        NulFramer::Status status;
        while ((status = framer.next(message)) == NulFramer::Status::Message) {
            const Message m = Parse(message);
            check(m.word.size() <= MaxToken);
            const Handshake h = ParseHandshake(m.args);
            check(withinLimit(h.id) && withinLimit(h.nickName) && withinLimit(h.address) && withinLimit(h.port));
            const Pchat p = ParsePchat(m.args);
            check(withinLimit(p.id) && withinLimit(p.nickName));
            FindSound(m.args);
            FirstToken(m.args);
        }
        if (status == NulFramer::Status::Overflow) return 0;
    }
    return 0;
}
