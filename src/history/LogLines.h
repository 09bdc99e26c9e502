#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <optional>

// Conversation logs read back, in the layout the chat log code writes them:
//
//   log          = conversation *( CRLF CRLF conversation )
//   conversation = header CRLF *( CRLF line )
//   header       = "******Conversation begins on: " MM "/" DD "/" YY " at: " HH ":" MM ":" SS
//                | "******Log begins on: " ...          (a run of the group chat window)
//   line         = [ name ":" ] TAB text
//
// A text that held line breaks goes on over lines of its own, which have
// neither name nor tab. Logs are UTF-8; a log copied from an older program
// may be in Windows-1252, and a damaged or planted file may hold any byte, so
// every line is read as ByteText reads peer texts and cut before showing.

enum class LogLineKind {
    Blank,
    Header,
    Spoken,        // name, colon, tab, text
    Program,       // tab, text: the program's own lines
    Continuation,  // the next line of a text with line breaks
};

struct LogLine {
    LogLineKind kind = LogLineKind::Blank;
    QString name;  // the speaker of a Spoken line
    QString text;  // after the tab; the whole line for the other kinds
};

namespace LogFormat {
// Lines longer than this are shown cut (the file keeps them whole).
inline constexpr int MaxShownChars = 4000;
}  // namespace LogFormat

// The line starts a conversation (either header).
bool IsLogHeader(QByteArrayView line);
// The group chat window's header, "******Log begins on: ".
bool IsGroupLogHeader(QByteArrayView line);
// The local time a header names; nullopt for another line or a date that is
// not one. Two-digit years from 70 on are 19YY, the others 20YY.
std::optional<QDateTime> LogHeaderTime(QByteArrayView line);

// The bytes as text to show: at most maxChars characters (a longer text ends
// in DisplayText's cut mark), control characters other than the tab as U+FFFD. Only the bytes
// needed for maxChars are decoded, so a line of any length costs little.
QString ShownLogText(QByteArrayView bytes, int maxChars = LogFormat::MaxShownChars);

// One line of a log without its line break (a CR left at its end goes too).
LogLine ParseLogLine(QByteArrayView line, int maxChars = LogFormat::MaxShownChars);

// The colours of a conversation's speakers, 0x00BBGGRR as the chat windows
// use them.
struct LogColours {
    QString ownNickName;
    unsigned own = 0;
    // The other person's colour (the contact's, in a person's log).
    unsigned peer = 0;
};

// The colour the chat window gave the line, as far as the log tells it: the
// user's own lines in the chat colour, sounds and alerts red, the program's
// lines black, other speakers in the peer colour; a continuation keeps the
// colour of the line before it (previous).
unsigned LogLineColour(const LogLine& line, const LogColours& colours, unsigned previous);
