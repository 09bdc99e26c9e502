#pragma once

#include "history/LogLines.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// One conversation of a log, read to be shown.
struct ShownConversation {
    struct Line {
        LogLine line;
        qint64 offset = 0;  // where the line starts in the file
    };
    std::vector<Line> lines;
    // The line that holds the byte asked for, or -1.
    int focusLine = -1;
    // The conversation goes on before or after what was read.
    bool cutBefore = false;
    bool cutAfter = false;
};

namespace ConversationLimits {
// Read around the line asked for: a conversation of any length shows at
// once, and never takes more than this.
inline constexpr qint64 MaxBytes = 2 << 20;
inline constexpr int MaxLines = 20000;
// The last lines of the previous conversation shown in a new private window.
inline constexpr int EarlierLines = 20;
// How far back from its end a log is read for them.
inline constexpr qint64 EarlierBytes = 256 << 10;
}  // namespace ConversationLimits

// The lines of the log at path between begin and end (a conversation, as the
// index tells it), around the line at focus (begin when it is outside). At
// most MaxBytes and MaxLines of it, centred on that line; each line cut for
// showing. nullopt when the file cannot be read.
std::optional<ShownConversation> ReadConversation(const QString& path, qint64 begin, qint64 end, qint64 focus);

// The last `count` lines of the log's last conversation, as the chat window
// showed them (name, colon, tab, text; cut for showing), oldest first. Only
// the end of the file is read. Empty when the file is missing or its last
// conversation has no lines.
QStringList LastConversationLines(const QString& path, int count = ConversationLimits::EarlierLines);
