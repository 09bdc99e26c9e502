#pragma once

#include <QDateTime>
#include <QString>

class QFile;

// Conversation logs: plain-text files in the Logs folder, one per private
// chat and one for the group, appended to and never truncated.

// A log name that stays a plain file name in the Logs folder whatever a peer
// sent as its ID: path separators, characters other systems refuse in file
// names (\ / : * ? " < > |) and control characters become "_", so does any
// "." that would start the name or make "..", and an empty name becomes "_".
// Long names are cut to fit the file system's limit with the extension.
QString SafeLogName(const QString& name);

// The full path of the log with that (unsafe) name.
QString LogFilePath(const QString& name);

// "******Conversation begins on: MM/DD/YY at: HH:MM:SS", or the group log's
// "******Log begins on: ..." line.
QString LogHeaderLine(bool groupLog, const QDateTime& localTime);

// A line of a chat view as it is shown and logged: the name (when there is
// one) and a colon, a tab, the text.
QString ComposeChatLine(const QString& name, const QString& text);

// Every line break (LF, CR, CR LF) as one CR LF.
QString ToCrLf(const QString& text);

// Appends text to a log: CR LF line breaks, one CR LF first
// when the text does not start a new line itself and the file is not empty,
// then flushed so the log on disk is complete after every line. Nothing
// happens without a file (true). False when the line did not reach the file
// whole; file->errorString() then says why.
bool WriteChatLog(QFile* file, const QString& text);
