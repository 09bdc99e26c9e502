// Any bytes: the reader refuses them, or every chunk it hands out is exactly
// the bytes its slot names inside the file, and a chunk whose slot reaches
// outside the file is missing.
#include "base/files/BrandingFile.h"

#include <QBuffer>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    CBrandingFile file;
    const bool opened = file.Open(std::move(buffer));
    const bool signed_ = size >= 4 && qFromLittleEndian<quint32>(data) == Branding::Signature;
    if (opened != signed_) std::abort();
    if (!opened) return 0;

    QList<quint32> seen;
    for (const Branding::Slot& slot : file.Slots()) {
        if (slot.tag == 0 || seen.contains(slot.tag)) continue;  // only a tag's first slot counts
        seen << slot.tag;
        QByteArray chunk;
        const qint64 length = file.ReadChunk(slot.tag, &chunk);
        const bool inside = slot.offset >= 0 && slot.length >= 0 && qint64(slot.offset) + slot.length <= qint64(size);
        if (!inside) {
            if (length != -1) std::abort();
            continue;
        }
        if (length != slot.length || chunk != bytes.mid(slot.offset, slot.length)) std::abort();
        QString text;
        file.ReadChunkText(slot.tag, text);
        Branding::LeadingDecimal(chunk);
    }
    return 0;
}
