#pragma once

#include <QString>

// Text from a peer or a server, made fit to be shown. Laying out text costs
// time that grows with its length, and with the square of the length of a
// run that has no place to break the line; a peer chooses both. What is kept
// (the conversation log, what is sent on) is the whole text: only the shown
// copy is cut or given places to break.
namespace DisplayText {

// A message box shows the first BoxChars characters of its text, then "...".
inline constexpr qsizetype BoxChars = 1024;
// A run of RunChars characters with no place to break gets one (an invisible
// zero-width space) after it: short enough that the run fills a line
// almost to its end.
inline constexpr qsizetype RunChars = 32;
// What follows a cut text.
inline const QString CutMark = QStringLiteral("...");
// The invisible place to break (ZERO WIDTH SPACE) BreakLongRuns puts in.
inline constexpr char16_t BreakOpportunity = u'\u200b';

// The text, or, when it is longer than maxChars characters or holds more
// than maxLineBreaks line breaks (negative: any number), its beginning up to
// that limit followed by CutMark. Never cuts between the halves of a
// surrogate pair.
QString Cut(const QString& text, qsizetype maxChars, qsizetype maxLineBreaks = -1);

// The text with a BreakOpportunity after every runChars characters that
// follow each other with no white space, except where it would part a
// character from the marks or the low surrogate that belong to it.
QString BreakLongRuns(const QString& text, qsizetype runChars = RunChars);

// Text copied from a shown copy, without the places BreakLongRuns put in.
QString WithoutBreakOpportunities(QString text);

// What a message box shows of a text.
QString ForBox(const QString& text);

// A name or an ID inside a message text: when longer than NameChars
// characters, its beginning and its end with an ellipsis between them, so
// that what the text says after it is never cut off.
inline constexpr qsizetype NameChars = 128;
QString ElideMiddle(const QString& name, qsizetype maxChars = NameChars);

}  // namespace DisplayText
