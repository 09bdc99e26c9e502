#pragma once

// The branding file "PLConfig.cfg": a distributor's tagged chunks behind a
// fixed directory. All integers are 32-bit little-endian.
//
//   offset  size  field
//   0       4     signature, the bytes 67 66 63 61 (1633904231)
//   4       4     version, 65536 (not checked)
//   8       4     reserved, 0 (not checked)
//   12      4     slot count, 100 (not checked: a reader always scans 100)
//   16      1200  directory: 100 slots of 12 bytes
//   1216    ...   chunk data, in any order
//
// A slot is tag (4), data offset (int32, absolute), data length (int32). Tag 0
// marks a free slot. A tag holds four letters with the first one in the most
// significant byte, so "appn" appears in the file as 6E 70 70 61. A text chunk
// is its bytes up to the first zero byte or the chunk's end.
//
// A file shorter than the header is read as far as it goes; the rest of the
// header counts as zero, i.e. free slots. A slot whose data does not lie
// wholly inside the file is treated as missing: a chunk cut short by a
// damaged copy would otherwise hand out a partial server name or picture,
// and a missing chunk simply keeps the built-in value.

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class QIODevice;

namespace Branding {

inline constexpr quint32 Signature = 1633904231u;
inline constexpr quint32 Version = 65536u;
inline constexpr int SlotCount = 100;
inline constexpr int SlotSize = 12;
inline constexpr int DirectoryOffset = 16;
inline constexpr int HeaderSize = DirectoryOffset + SlotCount * SlotSize;  // 1216

// "appn" -> 0x6170706E.
constexpr quint32 Tag(const char (&letters)[5])
{
    return (quint32(quint8(letters[0])) << 24) | (quint32(quint8(letters[1])) << 16)
           | (quint32(quint8(letters[2])) << 8) | quint32(quint8(letters[3]));
}
// The four letters of a tag, first letter first.
QString TagName(quint32 tag);
// Four printable ASCII characters (no space): the tag; anything else: 0.
quint32 TagFromName(const QString& name);

// Chunks the program reads.
inline constexpr quint32 AppName = Tag("appn");
inline constexpr quint32 DirectoryServer = Tag("dirs");
inline constexpr quint32 DirectoryPort = Tag("dirp");
inline constexpr quint32 AppCode = Tag("appl");
inline constexpr quint32 AboutText = Tag("atxt");
inline constexpr quint32 AboutImage = Tag("aimg");
inline constexpr quint32 BannerImage = Tag("bimg");
inline constexpr quint32 BannerUrl = Tag("burl");
inline constexpr quint32 HelpUrl = Tag("hurl");

// Pictures ("aimg", "bimg"): 256 palette entries of red, green, blue, then one
// palette index per pixel, top row first.
inline constexpr int PaletteBytes = 768;
inline constexpr int AboutImageWidth = 64;
inline constexpr int AboutImageHeight = 64;
inline constexpr int AboutImageBytes = PaletteBytes + AboutImageWidth * AboutImageHeight;  // 4864
inline constexpr int BannerImageWidth = 400;
inline constexpr int BannerImageHeight = 40;
inline constexpr int BannerImageBytes = PaletteBytes + BannerImageWidth * BannerImageHeight;  // 16768

struct Chunk {
    quint32 tag = 0;
    QByteArray data;
};

struct Slot {
    quint32 tag = 0;
    qint32 offset = 0;
    qint32 length = 0;
};

// A whole branding file holding the chunks in the order given (slots and data
// alike). Duplicate tags are allowed (a reader takes the first). Empty result
// and *error set for a zero tag or more chunks than slots.
QByteArray ComposeFile(const QList<Chunk>& chunks, QString* error = nullptr);

// The text of a text chunk: up to the first zero byte, as local 8-bit text.
QString ChunkText(const QByteArray& data);
// The leading decimal number of a text ("18240 udp" -> 18240), after optional
// white space and sign; 0 when there is none. Out-of-range values saturate.
int LeadingDecimal(const QByteArray& text);

}  // namespace Branding

// The open branding file: the header read once, chunks read on demand.
class CBrandingFile
{
public:
    CBrandingFile();
    ~CBrandingFile();
    CBrandingFile(const CBrandingFile&) = delete;
    CBrandingFile& operator=(const CBrandingFile&) = delete;

    // Opens the file for reading and reads its header. False (and closed) when
    // it cannot be opened or its signature is wrong.
    bool Open(const QString& path);
    // The same over a device the caller hands over (a buffer in tests). It
    // must allow seeking; it is opened for reading when it is not open yet.
    bool Open(std::unique_ptr<QIODevice> device);
    void Close();
    bool IsOpen() const;

    // The first slot, in slot order, whose tag is tag: its data into *buffer
    // (when given) and its length; -1 when no slot has the tag or its data
    // is not wholly inside the file (buffer untouched then).
    qint64 ReadChunk(quint32 tag, QByteArray* buffer = nullptr) const;
    // ReadChunk and, when found, text becomes the chunk's text; a missing
    // chunk leaves text as it is. True when found.
    bool ReadChunkText(quint32 tag, QString& text) const;

    // The 100 slots of the directory as read, free ones included.
    QList<Branding::Slot> Slots() const;

private:
    Branding::Slot slotAt(int index) const;

    std::unique_ptr<QIODevice> m_file;
    QByteArray m_header;  // HeaderSize bytes; zero where the file was shorter
};
