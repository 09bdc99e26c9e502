// Feeds arbitrary bytes to the framer in two pieces, as a receiving alert
// connection does, and takes every message apart. Nothing may crash, no field
// may grow past its limit, and nothing shown may hold a control character.
#include "alerts/AlertDisplay.h"
#include "alerts/AlertProtocol.h"
#include "base/wire/NulFramer.h"

#include <QHostAddress>

#include <cstdint>
#include <cstdlib>

using namespace AlertProtocol;

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

// At most one character per byte, invalid bytes included.
bool within(const QString& s, qsizetype limit) { return s.size() <= limit; }

bool showable(const QString& s, bool multiLine)
{
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (multiLine && (u == '\n' || u == '\t')) continue;
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView all(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = size ? qsizetype(data[0]) % qsizetype(size) : 0;
    NulFramer framer(MaxMessage);
    for (QByteArrayView piece : {all.first(cut), all.sliced(cut)}) {
        framer.feed(piece);
        QByteArray message;
        NulFramer::Status status;
        while ((status = framer.next(message)) == NulFramer::Status::Message) {
            check(message.size() <= MaxMessage);
            const Message m = Parse(message);
            check(m.word.size() <= MaxWord);
            check(m.rest.size() <= message.size());
            const std::optional<Alert> a = ParseAlrt(message);
            if (!a) continue;
            check(within(a->id, MaxToken) && within(a->address, MaxToken) && within(a->key, MaxToken));
            check(within(a->nickName, MaxNickName) && within(a->text, message.size()));
            const AlertDisplay d = MakeAlertDisplay(*a, QHostAddress(QHostAddress::LocalHost), QDateTime());
            check(showable(d.text, true) && showable(d.identifier, false) && showable(d.nickName, false)
                  && showable(d.address, false));
        }
        if (status == NulFramer::Status::Overflow) return 0;
    }
    return 0;
}
