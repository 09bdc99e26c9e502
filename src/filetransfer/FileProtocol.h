#pragma once

// The file transfer protocol: building and taking apart its messages.
//
// Wire grammar (one TCP connection per file and recipient, to port 18235;
// 8-bit text, UTF-8 on this platform; NUL framing is NulFramer's job, the
// texts here exclude it):
//
//   message   = word [sep args]          sep: any one character
//   word      = first run of non-blank bytes after leading blanks
//   args      = everything from offset len(word) + 1 of the message on
//
//   "INIT"                                          recipient, at once
//   "RQST @Name: ID (NICK)\n@Address: ADDR\n@Key: NotYet\n@File: NAME\n@Size: N"
//                                                   sender, answering INIT
//   "SEND"                                          recipient: offer taken, or
//                                                   the next block please
//   "RECV " HEX                                     sender: one block of 1 to
//                                                   4096 bytes, each byte two
//                                                   digits of "0-9A-F", high
//                                                   half first
//   "DONE"                                          recipient: last block in
//   "REGR ID"                                       recipient refuses; its ID
//   "ERR WORD"                                      answer to an unknown word
//
// Taking apart RQST: each label is searched on its own (first occurrence),
// so order does not matter and a missing label leaves its field empty (size
// 0). "@Name:" gives the ID token (first non-blank byte to the next blank)
// and, when "(" follows after blanks, the rest of that line less a closing
// ")" as the nick name. "@File:" gives the rest of its line, blanks at both
// ends removed, so names with spaces arrive whole; senders that write the
// name as one token are read the same. "@Address:" and "@Key:" give one
// token. "@Size:" is a decimal number of up to 64 bits; a negative or
// unreadable one makes the offer invalid.
//
// Limits: the longest message is a full block, "RECV " and 8192 digits
// (8197 bytes before its NUL); the receiver treats anything longer as a
// peer that does not speak the protocol. Tokens and lines are cut to 1024
// bytes when taken apart.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace FileProtocol {

inline constexpr qsizetype BlockSize = 4096;
// "RECV " and two digits per byte of a full block.
inline constexpr qsizetype MaxMessage = 5 + 2 * BlockSize;
inline constexpr qsizetype MaxField = 1024;

enum class Command { Empty, Init, Rqst, Send, Recv, Done, Regr, Err, Unknown };

// Views into the message taken apart, which must outlive them.
struct Message {
    Command command = Command::Empty;
    QByteArrayView word;  // the command word as it came
    QByteArrayView args;  // everything after the word and one separator
};

// What the sender says about itself and the file.
struct Offer {
    QString id;
    QString nickName;
    QString address;
    QString key;
    QString fileName;
    qint64 size = 0;
};

Message Parse(QByteArrayView message);

QByteArray BuildInit();
QByteArray BuildRqst(const Offer& offer);
QByteArray BuildSend();
QByteArray BuildDone();
QByteArray BuildRegr(const QString& id);
QByteArray BuildErr(QByteArrayView word);

// The RECV message of a block, NUL included, written into out (reused
// between blocks so a transfer allocates once).
void BuildRecv(QByteArrayView block, QByteArray& out);

enum class BlockStatus { Ok, Empty, OddLength, BadDigit, TooLong };
// Decodes the digits of a RECV into out (resized to the byte count).
BlockStatus DecodeBlock(QByteArrayView digits, QByteArray& out);

// The offer of an RQST; nothing when its size is negative or unreadable.
std::optional<Offer> ParseRqst(QByteArrayView args);

// The first token of the arguments (REGR's ID).
QString FirstToken(QByteArrayView args);

// A name a peer offers, made safe to suggest in the Save As dialog: its
// last path component, no control characters, no leading dots; nothing
// left (or "." / "..") becomes "received-file".
QString SafeFileName(const QString& offered);

}  // namespace FileProtocol
