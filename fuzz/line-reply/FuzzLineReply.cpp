// Any bytes as a mail server's reply, cut into segments the way the network
// might deliver them. The first byte picks the reply kind, whether a first
// part was already read, how the rest is cut, and whether it is repeated past
// the size bound. Whatever the cut, the reply is complete exactly when its
// terminator has arrived (or the bound is hit), it holds every byte of the
// segments up to the completing one, and it never passes the bound.
#include "mailrequests/LineReply.h"

#include <cstdint>
#include <cstdlib>

using namespace LineReply;

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

qsizetype terminatorEnd(Mode mode, const QByteArray& stream)
{
    const QByteArray end = mode == Mode::Line ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\r\n.\r\n");
    const qsizetype at = stream.indexOf(end);
    return at < 0 ? -1 : at + end.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const std::uint8_t how = data[0];
    const std::uint8_t cutEvery = data[1];
    const Mode mode = (how & 1) ? Mode::MultiLine : Mode::Line;
    QByteArray input(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    // Past the bound: the same bytes over and over, with no terminator in them.
    // Rare (one pick in 64, and none of the values mutations favour, like
    // 0xff), as each such run is a megabyte; mode and prefix still vary.
    const bool huge = (how & 0xEE) == 0x4A;
    if (huge) {
        input.replace('\n', ' ');
        if (input.isEmpty()) input = "x";
        input = input.repeated(MaxBytes / input.size() + 2);
    }
    const qsizetype prefix = (how & 0x10) ? qMin<qsizetype>(input.size(), cutEvery) : 0;
    const qsizetype step = huge ? 65536 : 1 + (cutEvery >> 2);

    Assembler a;
    a.start(mode, input.first(prefix));
    QByteArray taken = input.first(prefix);
    qsizetype at = prefix;
    while (!a.complete() && at < input.size()) {
        const qsizetype n = qMin(step, input.size() - at);
        a.take(input.constData() + at, n);
        taken += input.mid(at, n);
        at += n;
        check(a.bytes().size() <= MaxBytes);
    }

    const qsizetype end = terminatorEnd(mode, input);
    if (a.cut()) {
        check(a.complete() && a.bytes().size() == MaxBytes && taken.startsWith(a.bytes()));
        check(end < 0 || end > MaxBytes);
    } else {
        check(a.bytes() == taken);
        check(a.complete() == (end >= 0));
        // The reply ends with the segment that brought the terminator.
        if (end >= 0) check(taken.size() >= end && taken.size() - end < qMax(step, prefix));
    }
    const QByteArray reply = a.takeReply();
    check(a.bytes().isEmpty() && reply.size() <= MaxBytes);
    return 0;
}
