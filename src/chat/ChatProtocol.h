#pragma once

// The chat line protocol: building and taking apart its messages.
//
// Wire grammar (one TCP connection per chat, port 18234; 8-bit text: what this
// side composes is UTF-8, what peers send is taken as bytes and read as UTF-8
// when valid, else as Windows-1252; NUL framing is NulFramer's job, the texts
// here exclude it):
//
//   message   = word [sep args]          sep: any one character
//   word      = first run of non-blank bytes after leading blanks
//               (blank: space, \t, \n, \v, \f, \r); compared case-sensitively
//   args      = everything from offset len(word) + 1 of the message on
//
//   "INIT"                                         accepting side, at once
//   "RQST @Name: ID (NICK)\n@Address: ADDR:PORT\n@Key: NotYet"
//   "INFO @Name: ID (NICK)\n@Address: ADDR:PORT\n@Key: NotYet\n@Private: TRUE|FALSE"
//   "REGR ID"                                      refusal with regrets
//   "CHAT TEXT"                                    a line; also the greeting
//       "CHAT Hi NICK at ADDR! Parlino session initiated"
//   "PCHAT ID (NICK) TEXT"                         group host relays a member
//   "SND default" | "SND *" | "SND !" | "SND stop" | "SND ?"
//   "QUIT"                                         end of session
//   "ERR WORD"                                     answer to an unknown word
//
// Spoken on sealed connections only (both programs encrypt), about a group
// with members whose connection to the host is not encrypted; on a plain
// connection these words are unknown, as they are to programs of the plain
// protocol:
//   "PLAIN ID (NICK)"            host to a member: ID is in the group, unencrypted
//   "UCHAT ID (NICK) TEXT"       host relays a line of such a member (as PCHAT)
//   "RELAY TRUE|FALSE"           member to host: its lines may go on to such
//                                members (FALSE, the default: they do not)
//
// Taking apart RQST and INFO: each label ("@Name:", "@Address:", "@Key:",
// "@Private:") is searched on its own (first occurrence), so order does not
// matter and a missing label leaves its field empty. A token runs from the
// first non-blank byte to the next blank. "@Name:" gives the ID token, then,
// when "(" follows after blanks, the token right after "(" less its last
// character (the ")") as the nick name. "@Address:" splits its token at the
// first ":" into address and port. "@Private:" means private unless its token
// is exactly "FALSE" (a missing label means private too).
//
// PCHAT: ID token and "(NICK)" as above; the text starts after the second
// space of the arguments, and a PCHAT without two spaces has no text.
//
// Handshake and PCHAT fields keep the peer's bytes (ByteText), so an ID or
// nick name that goes back out (greeting, PCHAT) is the one that came in.
//
// Limits: the command word and every token are at most 255 bytes; longer ones
// are cut to 255 (not inside a UTF-8 character) when taken apart.

#include "base/text/ByteText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace ChatProtocol {

inline constexpr qsizetype MaxToken = 255;

// Who this side is, as RQST and INFO tell it.
struct LocalIdentity {
    QString id;        // the EmailAddress setting
    QString nickName;  // the NickName setting
    QString address;   // this machine's dotted IPv4 address
    int port = 18234;  // the chat port
};

QByteArray BuildInit();
QByteArray BuildRqst(const LocalIdentity& me);
// nameIsAddress: the name token is this side's address instead of its ID
// (the accepting side's answer to an RQST).
QByteArray BuildInfo(const LocalIdentity& me, bool isPrivate, bool nameIsAddress);
QByteArray BuildRegr(const QString& id);
QByteArray BuildChat(const QString& text);
// The text is relayed exactly as the member sent it.
QByteArray BuildPchat(const ByteText& speakerId, const ByteText& speakerNick, QByteArrayView text);
// What every PCHAT of one speaker starts with ("PCHAT ID (NICK) "), to be
// built once and followed by each text.
QByteArray BuildPchatPrefix(const ByteText& speakerId, const ByteText& speakerNick);
// Nick name and address as the INFO gave them.
QByteArray BuildGreeting(const ByteText& nickName, const ByteText& address);
// The arguments of a CHAT are a greeting as BuildGreeting makes it.
bool IsGreeting(QByteArrayView chatArgs);
QByteArray BuildQuit();
QByteArray BuildErr(QByteArrayView word);
// The group security words (sealed connections only).
QByteArray BuildPlainMember(const ByteText& id, const ByteText& nickName);
QByteArray BuildUchatPrefix(const ByteText& speakerId, const ByteText& speakerNick);
QByteArray BuildRelay(bool allowed);

enum class Command { Chat, Pchat, Quit, Snd, Init, Info, Rqst, Regr, Err, PlainMember, Uchat, Relay, Unknown };
// Words only sealed connections speak.
bool SealedOnly(Command command);

// Views into the message taken apart, valid while its bytes are.
struct Message {
    Command command = Command::Unknown;
    QByteArrayView word;  // the command word (cut to MaxToken)
    QByteArrayView args;  // the argument text
};
Message Parse(QByteArrayView message);

// The fields of an RQST or INFO.
struct Handshake {
    ByteText id, nickName, address, port;
    bool isPrivate = true;
    // "@Name:" is there: who asks or answers is named.
    bool hasName = false;
};
Handshake ParseHandshake(QByteArrayView args);

struct Pchat {
    ByteText id, nickName;
    bool hasText = false;
    QString text;
};
Pchat ParsePchat(QByteArrayView args);

// The first token of the arguments (REGR's ID).
QString FirstToken(QByteArrayView args);
// RELAY's token: exactly "TRUE" allows.
bool ParseRelay(QByteArrayView args);

// The five sounds: the code sent, the word shown and the file played.
struct Sound {
    const char* code;
    const char* word;
    const char* file;
};
enum class SoundCode { Default, Note, Hey, Stop, What };
const Sound& SoundFor(SoundCode code);
QByteArray BuildSnd(SoundCode code);
// The sound whose code is the first token of the arguments, or null.
const Sound* FindSound(QByteArrayView args);

// Bytes on the wire to a text to show (UTF-8 when valid, else Windows-1252),
// and a text of this side to bytes (UTF-8).
QString FromWire(QByteArrayView bytes);
QByteArray ToWire(const QString& text);

}  // namespace ChatProtocol
