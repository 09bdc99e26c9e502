#include "base/text/DisplayText.h"

namespace DisplayText {

namespace {

bool isLineBreak(QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }

// A character that belongs to the one before it: a break before it would
// show it apart, as a box or a stray accent.
bool belongsToPrevious(QChar c) { return c.isLowSurrogate() || c.isMark(); }

bool endsRun(QChar c) { return c.isSpace() || c == QChar(BreakOpportunity); }

}  // namespace

QString Cut(const QString& text, qsizetype maxChars, qsizetype maxLineBreaks)
{
    qsizetype keep = std::min(text.size(), maxChars);
    if (maxLineBreaks >= 0) {
        qsizetype breaks = 0;
        for (qsizetype i = 0; i < keep; ++i) {
            if (!isLineBreak(text.at(i))) continue;
            if (++breaks > maxLineBreaks) {
                keep = i;
                break;
            }
            // CR LF is one break.
            if (text.at(i) == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
        }
    }
    if (keep >= text.size()) return text;
    if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
    return text.left(keep) + CutMark;
}

QString BreakLongRuns(const QString& text, qsizetype runChars)
{
    if (runChars <= 0 || text.size() <= runChars) return text;
    // Where a run first grows past runChars (characters, each with what
    // belongs to it); most texts have none and are handed back uncopied.
    qsizetype from = -1;
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size() && from < 0; ++i) {
        const QChar c = text.at(i);
        if (endsRun(c)) {
            run = 0;
        } else if (!belongsToPrevious(c) && ++run > runChars) {
            from = i;
        }
    }
    if (from < 0) return text;
    QString out;
    out.reserve(text.size() + text.size() / runChars + 1);
    out += QStringView(text).first(from);
    run = runChars;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (endsRun(c)) {
            run = 0;
        } else if (!belongsToPrevious(c)) {
            if (run == runChars) {
                out += QChar(BreakOpportunity);
                run = 0;
            }
            ++run;
        }
        out += c;
    }
    return out;
}

// A zero-width space the peer sent itself goes too: it shows as nothing
// either way.
QString WithoutBreakOpportunities(QString text) { return text.remove(QChar(BreakOpportunity)); }

QString ForBox(const QString& text) { return BreakLongRuns(Cut(text, BoxChars)); }

QString ElideMiddle(const QString& name, qsizetype maxChars)
{
    if (name.size() <= maxChars) return name;
    qsizetype head = std::max<qsizetype>(0, (maxChars - 1) / 2);
    qsizetype tail = std::max<qsizetype>(0, maxChars - 1 - head);
    if (head > 0 && name.at(head - 1).isHighSurrogate()) --head;
    if (tail > 0 && name.at(name.size() - tail).isLowSurrogate()) --tail;
    return name.left(head) + QChar(0x2026) + name.right(tail);
}

}  // namespace DisplayText
