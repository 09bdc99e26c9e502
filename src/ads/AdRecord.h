#pragma once

// Advertisement delivery on TCP port 18233. The ad server connects to the
// program and speaks first; the program never asks for ads. All numbers are
// little-endian.
//
//   header, server to program, 72 bytes
//     0    2    not examined by the program (parlino-adpush sends 72)
//     2    64   ad name: bytes ended by a NUL; also the cache file's name
//     66   2    compression flag, int16: 1 = the record's part after its
//               first 320 bytes is run-length encoded; any other value: plain
//     68   4    record length, int32: the record bytes that follow the reply
//
//   reply, program to server, 8 bytes
//     0    2    8, uint16
//     2    2    0
//     4    4    1 = the ad is stored already and nothing follows; 0 = send it
//
//   record, 17088 bytes once expanded (also the cache file's content)
//     0     64     not examined; stored with the rest
//     64    256    click-through address: text ended by a NUL
//     320   768    palette: 256 entries of red, green, blue
//     1088  16000  400 x 40 palette indices, top row first, left to right
//
//   A compressed record (flag 1) is its first 320 bytes as above followed by
//   a run-length stream that expands to the 16768 bytes from offset 320 on:
//     stream := code*
//     code   := c b             c in 1..255: the byte b, c times
//             | 00 n byte{n}    n (0..255) bytes copied as they are
//   Example: 03 41 00 02 42 43 expands to 41 41 41 42 43.
//
// The name is a bare file name: not empty, its NUL within the 64 bytes, no
// "/" or "\", no drive letter ("C:..."), not "." or "..".
//
// Lengths come from the wire, so they are checked before anything is kept: a
// plain record is exactly 17088 bytes; a compressed one is 320 bytes plus a
// stream of at most 3 x 16768 bytes, the longest honest spelling of 16768
// bytes (one-byte literals; an empty literal spells nothing and only counts
// against that bound). A stream must spell exactly 16768 bytes and end on a
// code boundary.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace Ad {

inline constexpr int HeaderSize = 72;
inline constexpr int NameOffset = 2;
inline constexpr int NameSize = 64;
inline constexpr int FlagOffset = 66;
inline constexpr int LengthOffset = 68;
inline constexpr int ReplySize = 8;

inline constexpr int RecordSize = 17088;
inline constexpr int AddressOffset = 64;
inline constexpr int AddressSize = 256;
// Palette and pixels, the part a compressed record encodes.
inline constexpr int ImageOffset = 320;
inline constexpr int PaletteBytes = 768;
inline constexpr int Width = 400;
inline constexpr int Height = 40;
inline constexpr int ImageBytes = PaletteBytes + Width * Height;  // 16768
inline constexpr int MaxStreamBytes = 3 * ImageBytes;
inline constexpr int MaxCompressedLength = ImageOffset + MaxStreamBytes;  // 50624

struct Header {
    QByteArray name;  // without its NUL
    bool compressed = false;
    qint32 length = 0;
};

enum class HeaderFault { None, Name, Length };

// The 72 header bytes taken apart; nullopt (and *fault set) for a name that is
// not a bare file name or a record length that no valid record has.
std::optional<Header> ParseHeader(QByteArrayView bytes, HeaderFault* fault = nullptr);
// The same without the record length's check: a program that has the ad
// stored already asks for no record, so the length does not matter then.
std::optional<Header> ParseHeaderName(QByteArrayView bytes, HeaderFault* fault = nullptr);
// A record length that a valid record of the header's kind has.
bool RecordLengthFits(const Header& header);
bool IsBareFileName(const QByteArray& name);
// The largest record length a header may announce.
qint32 MaxRecordLength(bool compressed);

// A header with these fields: the name's first 64 bytes (a name of 64 bytes or
// more leaves no room for its NUL), the flag and the length as given.
QByteArray BuildHeader(const QByteArray& name, qint16 flag, qint32 length, quint16 first = HeaderSize);
QByteArray BuildReply(bool stored);
// The stored flag of an 8-byte reply; nullopt when the bytes are not a reply.
std::optional<bool> ParseReply(QByteArrayView bytes);

// The bytes a run-length stream spells; nullopt when they would exceed limit
// or the stream ends inside a code.
std::optional<QByteArray> RunLengthExpand(QByteArrayView stream, qsizetype limit);
// A run-length stream for the bytes: runs of three or more as run codes, the
// rest as literals.
QByteArray RunLengthEncode(QByteArrayView bytes);

// The 17088-byte record from the bytes on the wire (exactly the header's
// record length of them); nullopt when they do not make a whole record.
std::optional<QByteArray> DecodeRecord(QByteArrayView wire, bool compressed);
// What goes on the wire for a 17088-byte record.
QByteArray EncodeRecord(const QByteArray& record, bool compressed);

// A record from a click-through address (its first 255 bytes in the local
// 8-bit encoding) and 16768 bytes of palette and pixels.
QByteArray BuildRecord(const QString& address, const QByteArray& image);
// The click-through address of a record (up to its NUL, at most 256 bytes).
QString ClickThroughAddress(QByteArrayView record);
// Palette and pixels of a record.
QByteArray RecordImage(const QByteArray& record);

}  // namespace Ad
