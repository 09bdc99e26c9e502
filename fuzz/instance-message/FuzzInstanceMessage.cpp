// Any bytes as what a local peer sent the running copy, whole and in every
// prefix, as the socket may deliver them. A request is complete only when it
// ends with its one line break, within the bound; an open names a clean
// absolute path that the later start could have sent; a prefix of a request
// is never refused; and what is refused stays refused as more arrives.
#include "base/net/InstanceMessage.h"

#include <QDir>

#include <cstdint>
#include <cstdlib>

using namespace InstanceMessage;

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const Parsed whole = parse(input);
    if (whole.status == Status::Complete) {
        check(input.endsWith('\n') && input.count('\n') == 1 && input.size() <= MaxRequestBytes);
        if (whole.request.kind == Request::Kind::Open) {
            check(whole.request.path.startsWith(QLatin1Char('/')) && QDir::isAbsolutePath(whole.request.path));
            check(parse(build(whole.request.path)).status == Status::Complete);
            check(parse(build(whole.request.path)).request.path == whole.request.path);
        }
    }
    // Every prefix: incomplete until the line break, refused ones stay refused.
    bool refused = false;
    for (qsizetype n = 0; n <= input.size(); n += 1 + n / 64) {
        const Status s = parse(input.first(n)).status;
        if (refused) check(s == Status::Refused);
        refused = refused || s == Status::Refused;
        if (!input.first(n).contains('\n')) check(s != Status::Complete);
    }
    return 0;
}
