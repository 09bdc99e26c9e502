// Any bytes: the reader either refuses them or yields records that write and
// read back to the same records and the same bytes.
#include "contacts/Chatter.h"
#include "contacts/ListFile.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool sameRecords(const ListFile::Records& a, const ListFile::Records& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const CChatter& x = *a[i];
        const CChatter& y = *b[i];
        if (x.GetName() != y.GetName() || x.GetId() != y.GetId() || x.GetColor() != y.GetColor()) return false;
        if (!y.GetAddress().isEmpty() || y.GetState() != 0 || y.GetPort() != 0) return false;
        for (int k = 0; k < 3; ++k) {
            if (x.reserved[k] != y.reserved[k]) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // libFuzzer's buffer is exactly size bytes: any read past it is reported.
    const ListFile::ReadResult first =
        ListFile::Read(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (first.status != ListFile::Status::Ok) {
        if (!first.records.empty() || first.offset < 0 || first.offset > static_cast<qsizetype>(size)) std::abort();
        return 0;
    }
    const QByteArray written = ListFile::Write(first.records);
    const ListFile::ReadResult second = ListFile::Read(written);
    if (second.status != ListFile::Status::Ok || !sameRecords(first.records, second.records)) std::abort();
    if (ListFile::Write(second.records) != written) std::abort();
    return 0;
}
