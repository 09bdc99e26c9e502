/*
 * Turns a list of records into the bytes of a list file and back. Writing appends to one growing
 * array through the put helpers; reading moves one Reader through the input, so the read helpers
 * must run in exactly the order the fields were written. The first failing status travels up
 * unchanged from the helpers to Read, which drops whatever was already built. Both directions
 * share the same constants, and a change to one side of the format needs the matching change on
 * the other.
 */
#include "contacts/ListFile.h"

#include "contacts/Chatter.h"

#include <QString>

#include <cstdint>

namespace ListFile {

namespace {

constexpr std::uint16_t kNewClassTag = 0xFFFF;
constexpr std::uint16_t kClassRef = 0x8001;
constexpr std::uint16_t kSchema = 1;
constexpr char kClassName[] = "CChatter";
// sizeof counts the terminating zero, so 9 - 1 gives the 8 bytes that go into the file.
constexpr std::uint16_t kClassNameLength = sizeof(kClassName) - 1;
constexpr std::uint16_t kBigCount = 0xFFFF;
constexpr std::uint8_t kLongText = 0xFF;
constexpr std::uint16_t kLongerText = 0xFFFF;
// The 16-bit form ends one below this value, so a length of 0xFFFE already takes the 32-bit form
// although it would fit in 16 bits.
constexpr std::uint32_t kFirstLongerText = 0xFFFE;

void putU8(QByteArray& out, std::uint8_t v) { out.append(static_cast<char>(v)); }

void putU16(QByteArray& out, std::uint16_t v)
{
    // Low byte first whatever the machine's own order: 0x8001 is stored as 01 80.
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.append(b, 2);
}

void putU32(QByteArray& out, std::uint32_t v)
{
    const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    out.append(b, 4);
}

// Picks the shortest length form, since readText refuses a longer one. A text of 254 bytes gets
// the single byte FE, one of 255 gets FF FF 00, and one of 300 gets FF 2C 01.
void putText(QByteArray& out, const QByteArray& bytes)
{
    // A text cannot reach 4 GiB in practice (edit fields and peer
    // messages are capped far below); the 32-bit form is the largest there is.
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (length < kLongText) {
        putU8(out, static_cast<std::uint8_t>(length));
    } else if (length < kFirstLongerText) {
        putU8(out, kLongText);
        putU16(out, static_cast<std::uint16_t>(length));
    } else {
        putU8(out, kLongText);
        putU16(out, kLongerText);
        putU32(out, length);
    }
    out.append(bytes);
}

// Bounds-checked little-endian reader over the file bytes. Every read either
// succeeds entirely or leaves ok false.
class Reader
{
public:
    explicit Reader(QByteArrayView data)
        : m_data(data)
    {
    }

    qsizetype pos() const { return m_pos; }
    qsizetype remaining() const { return m_data.size() - m_pos; }

    bool u8(std::uint8_t& v)
    {
        if (remaining() < 1) return false;
        v = byte(m_pos);
        m_pos += 1;
        return true;
    }
    bool u16(std::uint16_t& v)
    {
        if (remaining() < 2) return false;
        v = static_cast<std::uint16_t>(byte(m_pos) | (byte(m_pos + 1) << 8));
        m_pos += 2;
        return true;
    }
    bool u32(std::uint32_t& v)
    {
        if (remaining() < 4) return false;
        v = static_cast<std::uint32_t>(byte(m_pos)) | (static_cast<std::uint32_t>(byte(m_pos + 1)) << 8)
            | (static_cast<std::uint32_t>(byte(m_pos + 2)) << 16) | (static_cast<std::uint32_t>(byte(m_pos + 3)) << 24);
        m_pos += 4;
        return true;
    }
    bool bytes(qsizetype length, QByteArrayView& v)
    {
        // Where qsizetype has 32 bits, a length of 0x80000000 or more turns negative in the
        // caller's cast; the first test catches that. Comparing with remaining() also avoids
        // adding the length to the position, which could overflow.
        if (length < 0 || remaining() < length) return false;
        v = m_data.sliced(m_pos, length);
        m_pos += length;
        return true;
    }

private:
    // Where char is signed, a byte such as 0xFF would widen to -1 and set all the upper bits of
    // the combined integer; the cast keeps it at 255.
    std::uint8_t byte(qsizetype i) const { return static_cast<std::uint8_t>(m_data[i]); }

    QByteArrayView m_data;
    qsizetype m_pos = 0;
};

// Reads one length and its bytes, going on to a wider length field only when the narrower one
// holds its marker. FF 05 00 is refused as NonCanonical because 5 fits in the lead byte, while FF
// 2C 01 gives 300. The text is assigned only on success.
Status readText(Reader& r, ByteText& text)
{
    std::uint8_t lead = 0;
    if (!r.u8(lead)) return Status::Truncated;
    std::uint32_t length = lead;
    if (lead == kLongText) {
        std::uint16_t mid = 0;
        if (!r.u16(mid)) return Status::Truncated;
        if (mid == kLongerText) {
            if (!r.u32(length)) return Status::Truncated;
            if (length < kFirstLongerText) return Status::NonCanonical;
        } else {
            // 0xFFFE would be the marker of a wide-character text, which this form never holds.
            if (mid < kLongText || mid >= kFirstLongerText) return Status::NonCanonical;
            length = mid;
        }
    }
    // The length is checked against the data before anything is allocated.
    QByteArrayView bytes;
    if (!r.bytes(static_cast<qsizetype>(length), bytes)) return Status::Truncated;
    text = ByteText::fromBytes(bytes);
    return Status::Ok;
}

Status readInt(Reader& r, std::uint32_t& v) { return r.u32(v) ? Status::Ok : Status::Truncated; }

Status readClassTag(Reader& r, bool first)
{
    std::uint16_t tag = 0;
    if (!r.u16(tag)) return Status::Truncated;
    // Later records must carry the reference tag; a second full class marker is a BadTag, even if
    // it names the right class.
    if (!first) return tag == kClassRef ? Status::Ok : Status::BadTag;
    if (tag != kNewClassTag) return Status::BadTag;
    std::uint16_t schema = 0, nameLength = 0;
    if (!r.u16(schema) || !r.u16(nameLength)) return Status::Truncated;
    QByteArrayView name;
    if (!r.bytes(nameLength, name)) return Status::Truncated;
    // The name is compared before the schema, so a marker with both wrong reports WrongClass.
    if (name != QByteArrayView(kClassName, kClassNameLength)) return Status::WrongClass;
    if (schema != kSchema) return Status::WrongSchema;
    return Status::Ok;
}

Status readRecord(Reader& r, CChatter& c)
{
    // Everything is read into locals first, so the record is not touched until all seven fields
    // have arrived.
    ByteText name, id, address;
    std::uint32_t colour = 0, reserved[3] = {0, 0, 0};
    for (ByteText* t : {&name, &id, &address}) {
        if (Status s = readText(r, *t); s != Status::Ok) return s;
    }
    for (std::uint32_t* v : {&colour, &reserved[0], &reserved[1], &reserved[2]}) {
        if (Status s = readInt(r, *v); s != Status::Ok) return s;
    }
    c.SetName(name);
    c.SetId(id);
    // Stored, but a loaded person is offline until the directory says otherwise.
    c.SetAddress(QString());
    c.SetColor(colour);
    // The three values have no meaning here but are kept bit for bit: Write casts them back to
    // unsigned, so 0xFFFFFFFF is held as -1 and written as the same four bytes.
    for (int i = 0; i < 3; ++i) c.reserved[i] = static_cast<std::int32_t>(reserved[i]);
    return Status::Ok;
}

Status readCount(Reader& r, std::uint32_t& count)
{
    std::uint16_t small = 0;
    if (!r.u16(small)) return Status::Truncated;
    if (small != kBigCount) {
        count = small;
        return Status::Ok;
    }
    if (!r.u32(count)) return Status::Truncated;
    // The long form is valid only from 0xFFFF upwards; a count of 5 written as FF FF 05 00 00 00
    // is refused.
    return count < kBigCount ? Status::NonCanonical : Status::Ok;
}

}  // namespace

QByteArray Write(const Records& records)
{
    QByteArray out;
    // Only a size estimate to save reallocations: 6 is the longest count form and 48 a rough
    // record size. Longer texts simply make the array grow.
    out.reserve(6 + kClassMarkerBytes + static_cast<qsizetype>(records.size()) * 48);
    const auto count = static_cast<std::uint32_t>(records.size());
    if (count < kBigCount) {
        putU16(out, static_cast<std::uint16_t>(count));
    } else {
        putU16(out, kBigCount);
        putU32(out, count);
    }
    bool first = true;
    // Entries are dereferenced unchecked, so the list must not hold a null pointer.
    for (const auto& c : records) {
        if (first) {
            putU16(out, kNewClassTag);
            putU16(out, kSchema);
            putU16(out, kClassNameLength);
            out.append(kClassName, kClassNameLength);
            first = false;
        } else {
            putU16(out, kClassRef);
        }
        putText(out, c->GetName().bytes());
        putText(out, c->GetId().bytes());
        putText(out, c->GetAddress().toUtf8());
        putU32(out, c->GetColor());
        for (std::int32_t v : c->reserved) putU32(out, static_cast<std::uint32_t>(v));
    }
    return out;
}

ReadResult Read(QByteArrayView data)
{
    ReadResult result;
    Reader r(data);
    // Clearing the records keeps the promise that they are empty on failure. The explicit move is
    // needed because result is captured by reference and its unique_ptr elements cannot be copied.
    auto fail = [&](Status s, qsizetype at) {
        result.status = s;
        result.offset = at;
        result.records.clear();
        return std::move(result);
    };

    std::uint32_t count = 0;
    if (Status s = readCount(r, count); s != Status::Ok) return fail(s, 0);
    // A hostile count (four billion records in a few bytes) is refused before
    // anything is reserved: every record takes at least its marker and 19 bytes.
    if (count > 0) {
        // Three records need at least 14 + 19 + 2 * (2 + 19) = 75 bytes. The sum uses 64 bits
        // because a large count times 21 would wrap in 32 bits and pass the test.
        const std::uint64_t least = static_cast<std::uint64_t>(kClassMarkerBytes) + kMinRecordBytes
                                    + static_cast<std::uint64_t>(count - 1) * (kClassRefBytes + kMinRecordBytes);
        if (static_cast<std::uint64_t>(r.remaining()) < least) return fail(Status::Truncated, r.pos());
    }
    result.records.reserve(count);

    for (std::uint32_t i = 0; i < count; ++i) {
        // Taken before the tag, so a failure deep inside a record reports where that record
        // starts, not the field that broke.
        const qsizetype at = r.pos();
        if (Status s = readClassTag(r, i == 0); s != Status::Ok) return fail(s, at);
        auto record = std::make_unique<CChatter>();
        if (Status s = readRecord(r, *record); s != Status::Ok) return fail(s, at);
        result.records.push_back(std::move(record));
    }
    if (r.remaining() != 0) return fail(Status::TrailingData, r.pos());
    result.offset = r.pos();
    return result;
}

const char* StatusName(Status status)
{
    switch (status) {
    case Status::Ok:
        return "ok";
    case Status::Truncated:
        return "truncated";
    case Status::NonCanonical:
        return "length or count not in its shortest form";
    case Status::BadTag:
        return "bad class tag";
    case Status::WrongClass:
        return "wrong class";
    case Status::WrongSchema:
        return "wrong schema";
    case Status::TrailingData:
        return "data after the last record";
    }
    return "?";
}

}  // namespace ListFile
