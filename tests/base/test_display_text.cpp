// What is shown of a peer's text: cut after so many characters or line
// breaks (never inside a surrogate pair), given places to break in long runs
// (never parting a character from what belongs to it), names elided in the
// middle, and the shown copy taken back to the text as it came.
#include "base/text/DisplayText.h"

#include <QTest>

using namespace DisplayText;

namespace {

const QString kEmoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
const QChar kBreak(BreakOpportunity);

QString repeated(const QString& s, int n)
{
    QString out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The longest run of characters with no white space and no place to break,
// counted in characters that stand on their own (a mark or a low surrogate
// goes with the one before it).
int longestRun(const QString& text)
{
    int run = 0, longest = 0;
    for (const QChar c : text) {
        if (c.isSpace() || c == kBreak) {
            run = 0;
        } else if (!c.isLowSurrogate() && !c.isMark()) {
            longest = std::max(longest, ++run);
        }
    }
    return longest;
}

}  // namespace

class DisplayTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<int>("maxLineBreaks");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << "hello" << 10 << -1 << "hello";
        QTest::newRow("exactly the bound") << "0123456789" << 10 << -1 << "0123456789";
        QTest::newRow("one more") << "0123456789a" << 10 << -1 << "0123456789...";
        QTest::newRow("empty") << "" << 0 << -1 << "";
        QTest::newRow("a pair across the cut stays whole")
            << (QStringLiteral("abc") + kEmoji + QStringLiteral("def")) << 4 << -1 << "abc...";
        QTest::newRow("a pair before the cut") << (QStringLiteral("ab") + kEmoji + QStringLiteral("def")) << 4 << -1
                                               << (QStringLiteral("ab") + kEmoji + QStringLiteral("..."));
        QTest::newRow("breaks within the bound") << "a\nb\nc" << 100 << 2 << "a\nb\nc";
        QTest::newRow("one break too many") << "a\nb\nc\nd" << 100 << 2 << "a\nb\nc...";
        QTest::newRow("CR LF is one break") << "a\r\nb\r\nc" << 100 << 2 << "a\r\nb\r\nc";
        QTest::newRow("CR LF past the bound goes whole") << "a\r\nb\r\nc" << 100 << 1 << "a\r\nb...";
        QTest::newRow("a lone CR is a break") << "a\rb\rc" << 100 << 1 << "a\rb...";
        QTest::newRow("no breaks allowed") << "a\nb" << 100 << 0 << "a...";
        QTest::newRow("characters first") << "abc\nd\ne" << 2 << 1 << "ab...";
    }
    void cut()
    {
        QFETCH(QString, text);
        QFETCH(int, maxChars);
        QFETCH(int, maxLineBreaks);
        QFETCH(QString, expected);
        QCOMPARE(Cut(text, maxChars, maxLineBreaks), expected);
    }

    void breakLongRuns_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("breaksPutIn");
        QTest::newRow("short") << "hello world" << 0;
        QTest::newRow("a run of exactly the length") << QString(RunChars, QLatin1Char('x')) << 0;
        QTest::newRow("one more") << QString(RunChars + 1, QLatin1Char('x')) << 1;
        QTest::newRow("900 KB without a space")
            << QString(900 * 1024, QLatin1Char('x')) << int((900 * 1024 - 1) / RunChars);
        QTest::newRow("spaces end runs") << repeated(QString(RunChars, QLatin1Char('x')) + QLatin1Char(' '), 50) << 0;
        QTest::newRow("line breaks and tabs end runs")
            << repeated(QString(RunChars, QLatin1Char('x')) + QStringLiteral("\n\t"), 50) << 0;
        QTest::newRow("a place to break already there ends a run")
            << repeated(QString(RunChars, QLatin1Char('x')) + kBreak, 50) << 0;
        QTest::newRow("pairs stay whole") << repeated(kEmoji, RunChars * 3) << 2;
        QTest::newRow("marks stay with their letter") << repeated(QStringLiteral("e\u0301"), RunChars * 3) << 2;
    }
    void breakLongRuns()
    {
        QFETCH(QString, text);
        QFETCH(int, breaksPutIn);
        const QString shown = BreakLongRuns(text);
        QCOMPARE(shown.count(kBreak) - text.count(kBreak), breaksPutIn);
        QVERIFY(longestRun(shown) <= RunChars);
        for (qsizetype i = 0; i + 1 < shown.size(); ++i) {
            if (shown.at(i) != kBreak) continue;
            QVERIFY2(!shown.at(i + 1).isLowSurrogate() && !shown.at(i + 1).isMark(), "a character parted");
        }
        if (!text.contains(kBreak)) QCOMPARE(WithoutBreakOpportunities(shown), text);
    }

    void aBoxShowsTheFirstCharactersOfItsText()
    {
        const QString error(300 * 1024, QLatin1Char('e'));
        const QString shown = ForBox(error);
        QCOMPARE(WithoutBreakOpportunities(shown), error.left(BoxChars) + CutMark);
        QVERIFY(longestRun(shown) <= RunChars + CutMark.size());
        QCOMPARE(ForBox(QStringLiteral("Sorry, \"bob\" can't talk right now.")),
                 QStringLiteral("Sorry, \"bob\" can't talk right now."));
    }

    void elideMiddle_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("maxChars");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << "bob@example.org" << 128 << "bob@example.org";
        QTest::newRow("exactly the bound") << "abcdefghij" << 10 << "abcdefghij";
        QTest::newRow("long") << "abcdefghijklmnopqrstuvwxyz" << 9 << QString::fromUtf8("abcd\xE2\x80\xA6wxyz");
        QTest::newRow("a pair at the head stays whole")
            << (QStringLiteral("abc") + kEmoji + QStringLiteral("0123456789")) << 9
            << QString::fromUtf8("abc\xE2\x80\xA6"
                                 "6789");
        QTest::newRow("a pair at the tail stays whole")
            << (QStringLiteral("0123456789abc") + kEmoji + QStringLiteral("xyz")) << 9
            << QString::fromUtf8("0123\xE2\x80\xA6xyz");
    }
    void elideMiddle()
    {
        QFETCH(QString, name);
        QFETCH(int, maxChars);
        QFETCH(QString, expected);
        QCOMPARE(ElideMiddle(name, maxChars), expected);
    }
};

QTEST_APPLESS_MAIN(DisplayTextTest)
#include "test_display_text.moc"
