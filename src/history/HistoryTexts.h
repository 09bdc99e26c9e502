#pragma once

#include <QString>

// The texts of the History window. Format strings take their values with
// arg() in order (%1, %2).
namespace HistoryText {
// %1: the product title.
inline const QString WindowTitle = QStringLiteral("History - %1");
inline const QString SearchPlaceholder = QStringLiteral("Search all conversations");
inline const QString GroupChat = QStringLiteral("Group chat");
inline const QString Undated = QStringLiteral("Undated");
// %1: list name, %2: ID.
inline const QString PersonLabel = QStringLiteral("%1 (%2)");

inline const QString WhenColumn = QStringLiteral("When");
inline const QString PersonColumn = QStringLiteral("Person");
inline const QString LineColumn = QStringLiteral("Line");

inline const QString NoLogs = QStringLiteral("No conversation has been logged yet.");
inline const QString LoggingOff =
    QStringLiteral("Conversations are not being logged (Preferences, page Chat: \"Log chat sessions\").");
// %1: the person.
inline const QString NoPersonLog = QStringLiteral("No conversation with %1 has been logged.");
// %1: percent.
inline const QString Searching = QStringLiteral("Searching... %1%");
inline const QString OneFound = QStringLiteral("1 line found.");
// %1: the count.
inline const QString ManyFound = QStringLiteral("%1 lines found.");
// %1: the text looked for.
inline const QString NoneFound = QStringLiteral("No line holds \"%1\".");
// %1: the count shown.
inline const QString Capped = QStringLiteral("The newest %1 lines found are shown; type more to narrow the search.");
inline const QString CutBefore = QStringLiteral("(Earlier lines of this conversation are not shown.)");
inline const QString CutAfter = QStringLiteral("(Later lines of this conversation are not shown.)");
// %1: the log file.
inline const QString Unreadable = QStringLiteral("The log %1 could not be read.");
}  // namespace HistoryText
