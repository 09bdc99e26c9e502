// Cuts the input, after two bytes that choose the file's size and what the
// recipient holds, into messages (three bytes of length, big-endian, then
// the message) and hands each to both sides of a windowed transfer, as their
// peer would: the recipient's window takes FROM and DATA, the sender's WANT
// and MORE; the whole input is also read as an offer. Nothing may crash; a
// message that parses is built back to the same bytes (one text per
// message); no window ever lets the sender pass the limit or the size, or
// counts more received than sent; an offered digest is always 32 bytes.
#include "filetransfer/WindowedFlow.h"
#include "filetransfer/WindowedProtocol.h"

#include <cstdint>
#include <cstdlib>

using namespace WindowedProtocol;

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

void checkRebuilt(const Message& m, QByteArrayView bytes)
{
    QByteArray again;
    switch (m.kind) {
    case Kind::Want:
        again = BuildWant(m.offset, m.limit, m.digest);
        break;
    case Kind::From:
        again = BuildFrom(m.offset);
        break;
    case Kind::More:
        again = BuildMore(m.received, m.limit);
        break;
    case Kind::Data:
        check(m.data.size() >= 1 && m.data.size() <= MaxBlock);
        BuildData(m.data, again);
        break;
    case Kind::Done:
        again = "DONE";
        break;
    case Kind::Other:
        return;
    }
    check(again == bytes);
}

void checkWindows(const SendWindow& s, const ReceiveWindow& r)
{
    check(s.sentBytes() <= s.limit() && s.limit() <= s.size());
    check(s.received() <= s.sentBytes());
    check(s.nextBlock() >= 0 && s.nextBlock() <= MaxBlock);
    check(r.received() <= r.limit() && r.limit() <= r.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView all(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<QByteArray> d = OfferedDigest(all)) check(d->size() == DigestBytes);
    if (size < 2) return 0;
    // The file's size and what the recipient holds from before, from the first two bytes.
    const qint64 fileSize = (qint64(1) << (data[0] % 41)) + data[0];
    const qint64 held = fileSize * data[1] / 255;
    SendWindow sender(fileSize);
    ReceiveWindow recipient(fileSize, held, 1 + qint64(data[1]) * 4096, 1 + qint64(data[0]) * 1024);
    qsizetype at = 2;
    while (at + 3 <= all.size()) {
        const qsizetype n = qsizetype(data[at]) << 16 | qsizetype(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        const QByteArrayView bytes = all.sliced(at, std::min(n, all.size() - at));
        at += bytes.size();
        const Message m = Parse(bytes);
        checkRebuilt(m, bytes);
        switch (m.kind) {
        case Kind::Want:
            if (sender.want(m.offset, m.limit)) sender.start(m.offset % 2 == 0);
            break;
        case Kind::More:
            sender.more(m.received, m.limit);
            break;
        case Kind::From:
            recipient.from(m.offset);
            break;
        case Kind::Data:
            recipient.data(m.data.size());
            recipient.grantDue();
            break;
        case Kind::Done:
        case Kind::Other:
            break;
        }
        // The sender sends what its window allows.
        if (const qint64 next = sender.nextBlock(); next > 0) sender.sent(next);
        checkWindows(sender, recipient);
    }
    return 0;
}
