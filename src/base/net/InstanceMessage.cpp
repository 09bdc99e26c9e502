#include "base/net/InstanceMessage.h"

#include <QDir>
#include <QStringDecoder>

namespace InstanceMessage {

namespace {

constexpr QByteArrayView kOpen("OPEN ");
constexpr QByteArrayView kShow("SHOW\n");

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control) return true;
    }
    return false;
}

// A file's absolute path ("/..."): Qt takes ":/..." for absolute too, but
// that names a resource built into the program, not a list a user has.
bool travels(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) && !hasControlCharacter(path) && path.toUtf8().size() <= MaxPathBytes;
}

}  // namespace

QByteArray build(const QString& listFile)
{
    if (listFile.isEmpty()) return kShow.toByteArray();
    if (!travels(listFile)) return {};
    return kOpen.toByteArray() + listFile.toUtf8() + '\n';
}

Parsed parse(QByteArrayView bytes)
{
    Parsed out;
    const qsizetype end = bytes.indexOf('\n');
    if (end < 0) {
        // Still arriving, unless it cannot become a request any more.
        const bool prefix = kOpen.startsWith(bytes.first(std::min(bytes.size(), kOpen.size())))
                            || kShow.startsWith(bytes.first(std::min(bytes.size(), kShow.size())));
        out.status = prefix && bytes.size() < MaxRequestBytes ? Status::Incomplete : Status::Refused;
        return out;
    }
    out.status = Status::Refused;
    if (end + 1 != bytes.size()) return out;  // one request only
    if (bytes == kShow) {
        out.status = Status::Complete;
        return out;
    }
    if (!bytes.startsWith(kOpen)) return out;
    const QByteArrayView raw = bytes.sliced(kOpen.size(), end - kOpen.size());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString path = utf8(raw);
    if (utf8.hasError() || !travels(path)) return out;
    const QString clean = QDir::cleanPath(path);
    if (!travels(clean)) return out;
    out.status = Status::Complete;
    out.request = Request{Request::Kind::Open, clean};
    return out;
}

}  // namespace InstanceMessage
