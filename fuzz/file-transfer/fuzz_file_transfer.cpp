// Feeds arbitrary bytes to the framer in two pieces, capped at the longest
// file message, and takes every message apart the way a connection does.
// Nothing may crash; a block that decodes encodes back to the same digits;
// no offered field grows past its limit; a name made safe is always one
// plain folder entry.
#include "base/wire/NulFramer.h"
#include "filetransfer/FileProtocol.h"

#include <cstdint>
#include <cstdlib>

using namespace FileProtocol;

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

bool withinLimit(const QString& s) { return s.size() <= MaxField; }

void checkSafeName(const QString& name)
{
    check(!name.isEmpty());
    check(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')));
    check(!name.startsWith(QLatin1Char('.')));
    check(name.toUtf8().size() <= 255);
    for (const QChar c : name) check(c.category() != QChar::Other_Control);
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
            QByteArray block;
            if (DecodeBlock(m.args, block) == BlockStatus::Ok) {
                check(block.size() >= 1 && block.size() <= BlockSize);
                QByteArray wire;
                BuildRecv(block, wire);
                check(QByteArrayView(wire).sliced(5, wire.size() - 6) == QByteArrayView(m.args));
            }
            if (const std::optional<Offer> o = ParseRqst(m.args)) {
                check(withinLimit(o->id) && withinLimit(o->nickName) && withinLimit(o->address) && withinLimit(o->key)
                      && withinLimit(o->fileName));
                check(o->size >= 0);
                checkSafeName(SafeFileName(o->fileName));
            }
            checkSafeName(SafeFileName(QString::fromUtf8(m.args)));
            FirstToken(m.args);
        }
        if (status == NulFramer::Status::Overflow) break;
    }
    return 0;
}
