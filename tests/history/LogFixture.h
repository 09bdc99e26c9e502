#pragma once

// Logs written the way the program writes them (the chat log code itself),
// for the history tests and the bench.
#include "chat/ChatLog.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

// Appends a conversation to the log at path as a chat window logs it: the
// header (after a blank line when the log is not new), then each line as the
// window composed it ("name:\ttext", or "\ttext" for the program's own).
inline bool AppendConversation(const QString& path, const QDateTime& begins, const QStringList& lines,
                               bool groupRun = false)
{
    QFile file(path);
    const bool existed = file.exists();
    if (!file.open(QIODevice::ReadWrite)) return false;
    file.seek(file.size());
    bool ok = WriteChatLog(&file, (existed ? QStringLiteral("\n\n") : QString()) + LogHeaderLine(groupRun, begins)
                                      + QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        ok = WriteChatLog(&file, (i ? QStringLiteral("\n") : QString()) + lines[i]) && ok;
    }
    return ok;
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes, bool append = false)
{
    QFile file(path);
    if (!file.open(append ? QIODevice::Append : QIODevice::WriteOnly)) return false;
    return file.write(bytes) == bytes.size();
}

// The log's time of last change (which orders the logs).
inline bool SetModified(const QString& path, const QDateTime& time)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.setFileTime(time, QFileDevice::FileModificationTime);
}
