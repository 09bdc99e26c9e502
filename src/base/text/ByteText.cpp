#include "base/text/ByteText.h"

#include <QStringDecoder>

#include <cstring>

namespace {

bool isAscii(QByteArrayView bytes)
{
    // Eight bytes at a time: a line is read once more before it is decoded.
    constexpr quint64 kHighBits = 0x8080808080808080ULL;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    quint64 any = 0;
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, sizeof word);
        any |= word;
    }
    for (; p < end; ++p) any |= static_cast<unsigned char>(*p);
    return (any & kHighBits) == 0;
}

// Decodes as UTF-8; false when the bytes are not valid UTF-8. A byte-order
// mark stays in the text, so two texts that differ by one never read alike.
bool decodeUtf8(QByteArrayView bytes, QString& text)
{
    // Most texts are plain ASCII, which reads the same in every way and
    // needs no decoder.
    if (isAscii(bytes)) {
        text = QString::fromLatin1(bytes);
        return true;
    }
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    text = utf8.decode(bytes);
    return !utf8.hasError();
}

QString decodeWindows1252(QByteArrayView bytes)
{
    QStringDecoder cp1252("windows-1252");
    // Without that code page (a Qt built without ICU) Latin-1 is the
    // nearest: it differs only in 0x80..0x9F.
    if (!cp1252.isValid()) return QString::fromLatin1(bytes);
    return cp1252.decode(bytes);
}

}  // namespace

ByteText::ByteText(const QString& text)
    : m_bytes(text.toUtf8())
    , m_text(text)
{
}

ByteText ByteText::fromBytes(QByteArrayView bytes)
{
    ByteText t;
    t.m_bytes = bytes.toByteArray();
    if (!decodeUtf8(bytes, t.m_text)) {
        t.m_text = decodeWindows1252(bytes);
        t.m_eightBit = true;
    }
    return t;
}

QString ByteText::decode(QByteArrayView bytes)
{
    QString text;
    if (!decodeUtf8(bytes, text)) text = decodeWindows1252(bytes);
    return text;
}

bool ByteText::equalsIgnoringCase(const ByteText& other) const
{
    if (m_bytes == other.m_bytes) return true;
    // Each way of reading maps distinct bytes to distinct texts, so within one
    // way the texts decide; across the two ways the bytes differ for sure.
    if (m_eightBit != other.m_eightBit) return false;
    return m_text.compare(other.m_text, Qt::CaseInsensitive) == 0;
}
