#pragma once

#include "history/LogIndex.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// A text found in a log line.
struct LogHit {
    QString stem;                     // the log's name
    qint64 lineOffset = 0;            // where the line starts in the file
    int conversation = -1;            // in the log's index
    std::optional<QDateTime> begins;  // the conversation's
    // Where the conversation starts and ends (for the log's newest, the end
    // of what was read: the log may have grown since).
    qint64 conversationBegin = 0;
    qint64 conversationEnd = 0;
    bool lastConversation = false;
    // The line around the text (the speaker first, "name: text"), at most
    // SnippetChars characters, and where the text is in it.
    QString snippet;
    int matchAt = -1;
    int matchLength = 0;
};

struct LogSearchOutcome {
    int hits = 0;
    bool capped = false;  // more lines hold the text than were kept
    bool cancelled = false;
};

namespace LogSearchLimits {
inline constexpr int MaxHits = 1000;
inline constexpr int SnippetChars = 200;
}  // namespace LogSearchLimits

// Finds the lines that hold the text (letter case ignored, spaces around it
// dropped) in every log of the index, one hit per line; conversation header
// lines are not searched. Logs are taken the one changed last first; each is
// brought up to date first, then read in pieces of a bounded size (a line
// of any length is searched in overlapping pieces). Of each log the last
// maxHits hits are kept, and no log is begun once maxHits were found: the
// newest lines come first. found gets each log's hits once it is read;
// progress the share read so far (0 to 100); cancelled is asked between
// pieces and ends the search.
LogSearchOutcome SearchLogs(LogFolderIndex& index, const QString& text, int maxHits,
                            const std::function<bool()>& cancelled,
                            const std::function<void(std::vector<LogHit>&&)>& found,
                            const std::function<void(int)>& progress = {});
