#include "base/files/BrandingFile.h"

#include <QFile>
#include <QIODevice>
#include <QtEndian>

#include <climits>

namespace Branding {

QString TagName(quint32 tag)
{
    QString name;
    for (int shift = 24; shift >= 0; shift -= 8) name += QLatin1Char(char((tag >> shift) & 0xFF));
    return name;
}

quint32 TagFromName(const QString& name)
{
    if (name.size() != 4) return 0;
    quint32 tag = 0;
    for (QChar c : name) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E) return 0;
        tag = (tag << 8) | c.unicode();
    }
    return tag;
}

QByteArray ComposeFile(const QList<Chunk>& chunks, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return QByteArray();
    };
    if (chunks.size() > SlotCount) {
        return fail(
            QStringLiteral("A branding file holds at most %1 chunks, not %2.").arg(SlotCount).arg(chunks.size()));
    }
    QByteArray file(HeaderSize, '\0');
    auto put = [&file](int at, quint32 value) { qToLittleEndian<quint32>(value, file.data() + at); };
    put(0, Signature);
    put(4, Version);
    put(8, 0);
    put(12, SlotCount);
    for (int i = 0; i < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        if (c.tag == 0) return fail(QStringLiteral("Chunk %1 has no tag.").arg(i + 1));
        if (qint64(file.size()) + c.data.size() > INT_MAX) return fail(QStringLiteral("The chunks are too large."));
        const int slot = DirectoryOffset + i * SlotSize;
        put(slot, c.tag);
        put(slot + 4, quint32(file.size()));
        put(slot + 8, quint32(c.data.size()));
        file += c.data;
    }
    return file;
}

QString ChunkText(const QByteArray& data)
{
    const qsizetype end = data.indexOf('\0');
    return QString::fromLocal8Bit(end < 0 ? data : data.left(end));
}

int LeadingDecimal(const QByteArray& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    qint64 value = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > qint64(INT_MAX) + 1) value = qint64(INT_MAX) + 1;  // saturate, keep scanning
    }
    if (negative) return value > INT_MAX ? INT_MIN : int(-value);
    return value > INT_MAX ? INT_MAX : int(value);
}

}  // namespace Branding

using namespace Branding;

CBrandingFile::CBrandingFile() = default;
CBrandingFile::~CBrandingFile() { Close(); }

bool CBrandingFile::Open(const QString& path) { return Open(std::make_unique<QFile>(path)); }

bool CBrandingFile::Open(std::unique_ptr<QIODevice> device)
{
    Close();
    if (!device) return false;
    if (!device->isOpen() && !device->open(QIODevice::ReadOnly)) return false;
    if (!device->isReadable() || device->isSequential() || !device->seek(0)) return false;
    QByteArray header = device->read(HeaderSize);
    if (header.size() < 4 || qFromLittleEndian<quint32>(header.constData()) != Signature) return false;
    header.resize(HeaderSize, '\0');
    m_header = header;
    m_file = std::move(device);
    return true;
}

void CBrandingFile::Close()
{
    if (m_file) m_file->close();
    m_file.reset();
    m_header.clear();
}

bool CBrandingFile::IsOpen() const { return m_file != nullptr; }

Slot CBrandingFile::slotAt(int index) const
{
    const char* p = m_header.constData() + DirectoryOffset + index * SlotSize;
    return Slot{qFromLittleEndian<quint32>(p), qFromLittleEndian<qint32>(p + 4), qFromLittleEndian<qint32>(p + 8)};
}

QList<Slot> CBrandingFile::Slots() const
{
    QList<Slot> directory;
    if (!m_file) return directory;
    for (int i = 0; i < SlotCount; ++i) directory << slotAt(i);
    return directory;
}

qint64 CBrandingFile::ReadChunk(quint32 tag, QByteArray* buffer) const
{
    if (!m_file || tag == 0) return -1;
    for (int i = 0; i < SlotCount; ++i) {
        const Slot s = slotAt(i);
        if (s.tag != tag) continue;
        // Only the first slot with the tag counts, even when its data is damaged.
        if (s.offset < 0 || s.length < 0 || qint64(s.offset) + s.length > m_file->size()) return -1;
        if (buffer) {
            if (!m_file->seek(s.offset)) return -1;
            QByteArray data = m_file->read(s.length);
            if (data.size() != s.length) return -1;
            *buffer = data;
        }
        return s.length;
    }
    return -1;
}

bool CBrandingFile::ReadChunkText(quint32 tag, QString& text) const
{
    QByteArray data;
    if (ReadChunk(tag, &data) < 0) return false;
    text = ChunkText(data);
    return true;
}
