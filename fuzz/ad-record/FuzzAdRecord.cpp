// Any bytes as what an ad server sends: a 72-byte header, then the record.
// The header is refused or names a bare file and a length within its bound;
// the record is refused or is exactly 17088 bytes and encodes back to itself;
// the run-length expander never spells more than its limit.
#include "ads/AdRecord.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArrayView view(bytes);

    const std::optional<QByteArray> spelled = Ad::RunLengthExpand(view, Ad::ImageBytes);
    if (spelled && spelled->size() > Ad::ImageBytes) std::abort();

    if (bytes.size() < Ad::HeaderSize) return 0;
    const std::optional<Ad::Header> header = Ad::ParseHeader(view.first(Ad::HeaderSize));
    // Without a usable header the rest is still tried as a record of each kind.
    const bool compressed = header ? header->compressed : (bytes[0] & 1) != 0;
    if (header) {
        if (!Ad::IsBareFileName(header->name) || header->name.contains('/') || header->name.contains('\\'))
            std::abort();
        if (header->length < 0 || header->length > Ad::MaxRecordLength(header->compressed)) std::abort();
        if (!header->compressed && header->length != Ad::RecordSize) std::abort();
        const Ad::Header again =
            *Ad::ParseHeader(Ad::BuildHeader(header->name, header->compressed ? 1 : 0, header->length));
        if (again.name != header->name || again.length != header->length) std::abort();
    }

    const QByteArrayView wire = view.sliced(Ad::HeaderSize);
    const std::optional<QByteArray> record = Ad::DecodeRecord(wire, compressed);
    if (!record) return 0;
    if (record->size() != Ad::RecordSize) std::abort();
    if (wire.size() > Ad::MaxCompressedLength) std::abort();
    for (const bool c : {true, false}) {
        if (Ad::DecodeRecord(Ad::EncodeRecord(*record, c), c) != record) std::abort();
    }
    Ad::ClickThroughAddress(*record);
    return 0;
}
