#pragma once

// The alert protocol: building and taking apart its messages.
//
// Wire grammar (one TCP connection per alert and recipient, port 18232; 8-bit
// text, UTF-8 on this platform; NUL framing is NulFramer's job, the texts here
// exclude it):
//
//   message  = word [rest]
//   word     = first run of non-blank bytes after leading blanks
//              (blank: space, \t, \n, \v, \f, \r); compared case-sensitively
//
//   "INIT"                                        recipient, on accepting
//   "ALRT @Name: ID (NICK)\n@Address: ADDR\n@Key: NotYet\n@Alert: TEXT"
//                                                 sender, on INIT
//   "AAOK"                                        recipient: the alert is shown
//   "ADND"                                        recipient: Do Not Disturb, not shown
//   "ERR WORD"                                    either side: WORD is no command
//
// The line breaks of ALRT are single LF bytes. TEXT runs to the end of the
// message and keeps its own line breaks.
//
// Taking ALRT apart: each label is searched on its own (first occurrence in
// the whole message). A token runs from the first non-blank byte after the
// label to the next blank.
//   "@Name:"     the ID token; then, when "(" follows after blanks, the token
//                after it (blanks skipped) is the nick name, less its closing
//                ")" when it ends with one.
//   "@Address:"  the address token (the address the sender claims).
//   "@Key:"      the key token (not used further).
//   "@Alert:"    the text: everything after the label and the one byte that
//                follows it (the space), to the end of the message.
// A message that lacks one of the four labels is no alert.
//
// Limits: the command word is cut to 255 bytes, the ID, address and key to 259,
// the nick name to 4095 (on a UTF-8 character boundary). A whole message is at
// most MaxMessage bytes; a longer one is not the protocol and ends the
// connection.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace AlertProtocol {

inline constexpr qsizetype MaxMessage = 64 * 1024;
inline constexpr qsizetype MaxWord = 255;
inline constexpr qsizetype MaxToken = 259;
inline constexpr qsizetype MaxNickName = 4095;
// The most text one alert carries: with the longest ID, nick name and address
// the ALRT still fits in MaxMessage.
inline constexpr qsizetype MaxText = 56 * 1024;
static_assert(MaxText + 64 + 2 * MaxToken + MaxNickName <= MaxMessage);

enum class Command { Init, Alrt, Aaok, Adnd, Err, Unknown };

struct Message {
    Command command = Command::Unknown;
    QByteArray word;  // the command word (cut to MaxWord)
    QByteArray rest;  // ERR: everything after "ERR "
};
Message Parse(QByteArrayView message);

// Who sends the alert, as ALRT tells it.
struct Sender {
    QString id;        // the EmailAddress setting
    QString nickName;  // the NickName setting
    QString address;   // this machine's dotted IPv4 address
};

// The fields of an ALRT.
struct Alert {
    QString id, nickName, address, key, text;
};

QByteArray BuildInit();
QByteArray BuildAaok();
QByteArray BuildAdnd();
QByteArray BuildErr(QByteArrayView word);
// Nothing when the message would be longer than MaxMessage. The sender's
// tokens are cut to their limits as the recipient would cut them.
std::optional<QByteArray> BuildAlrt(const Sender& from, const QString& text);
// Nothing when a label is missing.
std::optional<Alert> ParseAlrt(QByteArrayView message);

// The bytes of a text as they go on the wire.
qsizetype WireSize(const QString& text);

}  // namespace AlertProtocol
