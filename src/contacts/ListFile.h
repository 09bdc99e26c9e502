#pragma once

// The contact list file (".pnl"): the byte form of the open list.
//
// All integers little-endian; no header, no trailer.
//
//   file     = count records                     ; nothing may follow the last record
//   count    = u16 N                             ; N < 0xFFFF
//            | u16 0xFFFF, u32 N                 ; N >= 0xFFFF
//   records  = first-record *later-record        ; exactly N records, none when N = 0
//   first-record = class-marker record
//   later-record = u16 0x8001 record             ; class reference: high bit, class index 1
//   class-marker = u16 0xFFFF, u16 1 (schema), u16 8, "CChatter"   ; name without terminator
//   record   = text name, text id, text address,
//              u32 colour (0x00BBGGRR), i32 reserved1, i32 reserved2, i32 reserved3
//   text     = u8 L, L bytes                     ; L < 0xFF
//            | u8 0xFF, u16 L, L bytes           ; 0xFF <= L <= 0xFFFD
//            | u8 0xFF, u16 0xFFFF, u32 L, L bytes   ; L >= 0xFFFE
//
// Texts are 8-bit; L counts bytes. Name and ID are kept as the bytes read
// (UTF-8 when valid, else shown as Windows-1252, the code page older lists
// were written in) and written back as they came; a text the user typed is
// UTF-8. State and port are not stored. The address is written but a loaded
// record is offline (address empty) until the directory reports it again.
//
// Reading accepts exactly this grammar and nothing else: every length and count
// in its shortest form (the only form written), no other class, schema or tag,
// no bytes after the last record. Anything else refuses the whole file, so a
// damaged list is never half-loaded and later saved over the original. The
// reader never looks past the data and never reserves more records than the
// remaining bytes could hold.

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <vector>

class CChatter;

namespace ListFile {

enum class Status {
    Ok,
    Truncated,     // the data ends inside an item, or is too short for the count
    NonCanonical,  // a count or length not in its shortest form
    BadTag,        // neither the class marker (first record) nor 0x8001 (later ones)
    WrongClass,    // the class marker names another class
    WrongSchema,   // the class marker carries another schema than 1
    TrailingData,  // bytes after the last record
};

struct ReadResult {
    Status status = Status::Ok;
    // Where reading stopped: the offset of the item that failed (diagnostics).
    qsizetype offset = 0;
    // Complete only when status is Ok; empty otherwise.
    std::vector<std::unique_ptr<CChatter>> records;
};

using Records = std::vector<std::unique_ptr<CChatter>>;

// The file bytes of a list, records in list order.
QByteArray Write(const Records& records);

// The records of a list file, or the reason it is refused.
ReadResult Read(QByteArrayView data);

// A short English name of a status (messages in tests and tools).
const char* StatusName(Status status);

// Shortest possible record and markers, for size checks.
inline constexpr qsizetype kMinRecordBytes = 3 + 16;
inline constexpr qsizetype kClassMarkerBytes = 2 + 2 + 2 + 8;
inline constexpr qsizetype kClassRefBytes = 2;

}  // namespace ListFile
