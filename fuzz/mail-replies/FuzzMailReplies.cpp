// Arbitrary bytes as a server's reply or a fetched mail. Nothing may crash;
// every unique ID kept is valid, no field of a request holds a blank, a
// status word stays within its bound, and what a notice shows of a reply is
// short and free of control characters.
#include "mailrequests/MailCodec.h"

#include <cstdint>
#include <cstdlib>

using namespace MailCodec;

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

bool noBlank(const QString& s)
{
    for (QChar c : s) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    ReplyCode(bytes);
    ReplyCodeText(bytes);
    const Pop3Reply r = ParsePop3Reply(bytes);
    check(!r.second || r.first);
    check(r.status.size() <= MaxStatusBytes);
    const QString shown = ShownServerText(bytes);
    check(shown.size() <= MaxShownChars + 3);
    for (QChar c : shown) check(c.category() != QChar::Other_Control);
    SmtpReplyComplete(bytes);
    ParseEhloReply(bytes);
    MultiLineBody(bytes);
    ListsStls(bytes);
    for (const auto& [n, uid] : ParseUidl(bytes)) check(n > 0 && IsValidUniqueId(uid));
    IsRequestMail(bytes);
    const MailedRequest m = ParseRequestMail(bytes);
    check(noBlank(m.id) && noBlank(m.address) && noBlank(m.port) && noBlank(m.key));
    ParseServerName(QString::fromLatin1(bytes), Pop3Port);
    return 0;
}
