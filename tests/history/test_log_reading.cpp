// Logs read back as the program wrote them: lines and headers, the colours a
// chat window gave them, where each conversation begins (read on as a log
// grows, again when it is replaced, bounded for a planted one), the logs of
// a folder, one conversation around a line, and the end of the last one.
#include "LogFixture.h"

#include "history/ConversationReader.h"
#include "history/LogIndex.h"
#include "history/LogLines.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

Q_DECLARE_METATYPE(LogLineKind)

namespace {

const QDateTime kMonday(QDate(2026, 12, 21), QTime(9, 15, 0));
const QDateTime kTuesday(QDate(2026, 12, 22), QTime(14, 5, 9));

QStringList numberedLines(int count, const QString& speaker = QStringLiteral("Bob"))
{
    QStringList lines;
    for (int i = 1; i <= count; ++i) lines << QStringLiteral("%1:\tline %2").arg(speaker).arg(i);
    return lines;
}

}  // namespace

class LogReadingTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

private Q_SLOTS:
    void lines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<LogLineKind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("spoken") << QByteArray("Bob:\thello there") << LogLineKind::Spoken << "Bob"
                                << "hello there";
        QTest::newRow("spoken, CR left over") << QByteArray("Bob:\thi\r") << LogLineKind::Spoken << "Bob"
                                              << "hi";
        QTest::newRow("a colon in the text") << QByteArray("Bob:\tsee: this") << LogLineKind::Spoken << "Bob"
                                             << "see: this";
        QTest::newRow("the program's") << QByteArray("\tParlino session initiated with: Bob at 10.0.0.2!")
                                       << LogLineKind::Program << ""
                                       << "Parlino session initiated with: Bob at 10.0.0.2!";
        QTest::newRow("a text's next line") << QByteArray("and more") << LogLineKind::Continuation << ""
                                            << "and more";
        QTest::newRow("blank") << QByteArray() << LogLineKind::Blank << ""
                               << "";
        QTest::newRow("header") << QByteArray("******Conversation begins on: 12/22/26 at: 14:05:09")
                                << LogLineKind::Header << ""
                                << "******Conversation begins on: 12/22/26 at: 14:05:09";
        QTest::newRow("Windows-1252 from an older log")
            << QByteArray("Ren\xe9:\tcaf\xe9") << LogLineKind::Spoken << QString::fromUtf8("Ren\u00e9")
            << QString::fromUtf8("caf\u00e9");
        QTest::newRow("UTF-8") << QByteArray("Ren\xc3\xa9:\t\xe2\x82\xac 5") << LogLineKind::Spoken
                               << QString::fromUtf8("Ren\u00e9") << QString::fromUtf8("\u20ac 5");
        QTest::newRow("control bytes show as replacement characters")
            << QByteArray("Eve:\ta\0b\x1b[2Jc\x7f", 14) << LogLineKind::Spoken << "Eve"
            << QString::fromUtf8("a\uFFFDb\uFFFD[2Jc\uFFFD");
        QTest::newRow("a line separator would break the line")
            << QByteArray("Eve:\tx\xe2\x80\xa8y") << LogLineKind::Spoken << "Eve" << QString::fromUtf8("x\uFFFDy");
    }
    void lines()
    {
        QFETCH(QByteArray, bytes);
        const LogLine line = ParseLogLine(bytes);
        QTEST(line.kind, "kind");
        QTEST(line.name, "name");
        QTEST(line.text, "text");
    }

    // A line of any length is shown cut, and only its start is decoded; a
    // cut never splits a character (which would read the line as
    // Windows-1252).
    void longLinesAreCut()
    {
        const QByteArray euro("\xe2\x82\xac");
        QByteArray line = "Eve:\t";
        for (int i = 0; i < 2'000'000; ++i) line += euro;
        const LogLine parsed = ParseLogLine(line, 100);
        QCOMPARE(parsed.name, QStringLiteral("Eve"));
        QCOMPARE(parsed.text, QString(100, QChar(0x20AC)) + QStringLiteral("..."));
    }

    void headerTimes_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QDateTime>("time");  // invalid: none
        QTest::addColumn<bool>("header");
        QTest::addColumn<bool>("group");
        QTest::newRow("conversation") << QByteArray("******Conversation begins on: 12/22/26 at: 14:05:09")
                                      << QDateTime(QDate(2026, 12, 22), QTime(14, 5, 9)) << true << false;
        QTest::newRow("group run") << QByteArray("******Log begins on: 01/02/03 at: 00:00:01")
                                   << QDateTime(QDate(2003, 1, 2), QTime(0, 0, 1)) << true << true;
        QTest::newRow("last century") << QByteArray("******Conversation begins on: 07/04/99 at: 23:59:59")
                                      << QDateTime(QDate(1999, 7, 4), QTime(23, 59, 59)) << true << false;
        QTest::newRow("CR left over") << QByteArray("******Log begins on: 01/02/03 at: 00:00:01\r")
                                      << QDateTime(QDate(2003, 1, 2), QTime(0, 0, 1)) << true << true;
        QTest::newRow("month 13") << QByteArray("******Conversation begins on: 13/01/26 at: 10:00:00") << QDateTime()
                                  << true << false;
        QTest::newRow("letters for digits")
            << QByteArray("******Conversation begins on: 1a/01/26 at: 10:00:00") << QDateTime() << true << false;
        QTest::newRow("more after the time")
            << QByteArray("******Conversation begins on: 12/22/26 at: 14:05:09 and more") << QDateTime() << true
            << false;
        QTest::newRow("not a header") << QByteArray("Bob:\t******Conversation begins on: 12/22/26 at: 14:05:09")
                                      << QDateTime() << false << false;
    }
    void headerTimes()
    {
        QFETCH(QByteArray, line);
        QFETCH(QDateTime, time);
        QTEST(IsLogHeader(line), "header");
        QTEST(IsGroupLogHeader(line), "group");
        const std::optional<QDateTime> read = LogHeaderTime(line);
        QCOMPARE(read.has_value(), time.isValid());
        if (read) QCOMPARE(*read, time);
    }

    void colours_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<unsigned>("previous");
        QTest::addColumn<unsigned>("colour");
        QTest::newRow("the user's own") << QByteArray("Ann:\thi") << 0u << 0x00AA5500u;
        QTest::newRow("the other person's") << QByteArray("Bob:\thi") << 0u << 0x0000AA00u;
        QTest::newRow("a sound") << QByteArray("Bob:\tHey!") << 0u << 255u;
        QTest::newRow("an alert under Do Not Disturb") << QByteArray("Alert::\tThe network is down") << 0u << 255u;
        QTest::newRow("the program's") << QByteArray("\tParlino session initiated with: Bob at 10.0.0.2!") << 0u << 0u;
        QTest::newRow("a text's next line keeps its colour") << QByteArray("more") << 0x0000AA00u << 0x0000AA00u;
        QTest::newRow("header") << QByteArray("******Log begins on: 01/02/03 at: 00:00:01") << 255u << 0u;
    }
    void colours()
    {
        QFETCH(QByteArray, line);
        QFETCH(unsigned, previous);
        const LogColours colours{QStringLiteral("Ann"), 0x00AA5500, 0x0000AA00};
        QTEST(LogLineColour(ParseLogLine(line), colours, previous), "colour");
    }

    // Conversations as the program's log code writes them, found again, and
    // found anew only where the log grew.
    void conversationsOfALog()
    {
        const QString log = path(QStringLiteral("bob.txt"));
        QVERIFY(AppendConversation(
            log, kMonday,
            {QStringLiteral("\tParlino session initiated with: Bob at x!"), QStringLiteral("Bob:\thello")}));
        LogFileIndex index(log);
        QVERIFY(index.update());
        QCOMPARE(index.conversations().size(), size_t(1));
        QCOMPARE(index.conversations()[0].offset, 0);
        QCOMPARE(index.conversations()[0].begins.value(), kMonday);
        const qint64 firstEnd = index.size();
        QCOMPARE(firstEnd, QFileInfo(log).size());

        QVERIFY(AppendConversation(log, kTuesday, {QStringLiteral("Ann:\tback again")}));
        QVERIFY(index.update());
        QCOMPARE(index.conversations().size(), size_t(2));
        // The second begins after the blank line that ends the first.
        QCOMPARE(index.conversations()[1].offset, firstEnd + 4);
        QCOMPARE(index.conversations()[1].begins.value(), kTuesday);
        QCOMPARE(index.conversationAt(0), 0);
        QCOMPARE(index.conversationAt(firstEnd - 1), 0);
        QCOMPARE(index.conversationAt(firstEnd + 4), 1);
        QCOMPARE(index.conversationAt(index.size()), -1);
        QCOMPARE(index.conversationEnd(0), firstEnd + 4);
        QCOMPARE(index.conversationEnd(1), index.size());

        // Replaced (deleted at a start and begun anew): read from its start.
        QVERIFY(QFile::remove(log));
        QVERIFY(AppendConversation(log, kTuesday, numberedLines(200)));
        QVERIFY(index.update());
        QCOMPARE(index.conversations().size(), size_t(1));
        QCOMPARE(index.conversations()[0].begins.value(), kTuesday);
    }

    // A header just written, with nothing after it yet, counts once: now and
    // after the log grows.
    void aHeaderAtTheEnd()
    {
        const QString log = path(QStringLiteral("fresh.txt"));
        QVERIFY(AppendConversation(log, kMonday, {QStringLiteral("Bob:\thi")}));
        QVERIFY(WriteBytes(log, "\r\n\r\n******Conversation begins on: 12/22/26 at: 14:05:09", true));
        LogFileIndex index(log);
        QVERIFY(index.update());
        QCOMPARE(index.conversations().size(), size_t(2));
        QVERIFY(WriteBytes(log, "\r\n\r\nBob:\tagain", true));
        QVERIFY(index.update());
        QCOMPARE(index.conversations().size(), size_t(2));
        QCOMPARE(index.conversations()[1].begins.value(), kTuesday);
    }

    void logsOfOtherShapes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("conversations");
        QTest::addColumn<bool>("dated");
        QTest::newRow("no header: one undated") << QByteArray("Bob:\thi\r\nBob:\tthere") << 1 << false;
        QTest::newRow("line feeds only") << QByteArray("******Log begins on: 01/02/03 at: 00:00:01\n\n\thi\n") << 1
                                         << true;
        QTest::newRow("damaged date") << QByteArray("******Conversation begins on: 99/99/99 at: 00:00:00\r\n") << 1
                                      << false;
        QTest::newRow("empty") << QByteArray() << 0 << false;
        QTest::newRow("binary") << QByteArray(100000, '\0') << 1 << false;
    }
    void logsOfOtherShapes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, conversations);
        QFETCH(bool, dated);
        const QString log = path(QStringLiteral("shape.txt"));
        QVERIFY(WriteBytes(log, bytes));
        LogFileIndex index(log);
        QVERIFY(index.update());
        QCOMPARE(int(index.conversations().size()), conversations);
        if (conversations > 0) QCOMPARE(index.conversations()[0].begins.has_value(), dated);
    }

    // A peer can put header lines into a log with a text of many lines; the
    // index keeps its bound and the newest of them.
    void aPlantedLogIsBounded()
    {
        QByteArray bytes;
        const int planted = LogFileIndex::MaxConversations * 3;
        for (int i = 0; i < planted; ++i) bytes += "******Conversation begins on: 12/22/26 at: 14:05:09\r\nx\r\n";
        bytes += "******Conversation begins on: 01/01/27 at: 00:00:00";
        const QString log = path(QStringLiteral("planted.txt"));
        QVERIFY(WriteBytes(log, bytes));
        LogFileIndex index(log);
        QVERIFY(index.update());
        QVERIFY(index.conversations().size() <= size_t(LogFileIndex::MaxConversations));
        QCOMPARE(index.conversations().front().offset, 0);
        QCOMPARE(index.conversations().back().begins.value(), QDateTime(QDate(2027, 1, 1), QTime(0, 0)));
        // Every byte still belongs to a conversation.
        QCOMPARE(index.conversationAt(bytes.size() / 2) >= 0, true);
    }

    // Only plain "*.txt" files are logs: never a folder, a pipe (which would
    // block the reader) or another file.
    void theLogsOfAFolder()
    {
        QTemporaryDir logs;
        QVERIFY(AppendConversation(logs.filePath(QStringLiteral("ann@example.org.txt")), kMonday,
                                   {QStringLiteral("Ann:\thi")}));
        QVERIFY(AppendConversation(logs.filePath(QStringLiteral("Group Chat Log.txt")), kTuesday,
                                   {QStringLiteral("Bob:\thi")}, true));
        QVERIFY(WriteBytes(logs.filePath(QStringLiteral("notes.md")), "Bob:\thi"));
        QVERIFY(QDir(logs.path()).mkdir(QStringLiteral("folder.txt")));
        QCOMPARE(::mkfifo(QFile::encodeName(logs.filePath(QStringLiteral("pipe.txt"))).constData(), 0600), 0);
        QVERIFY(QFile::link(logs.filePath(QStringLiteral("ann@example.org.txt")),
                            logs.filePath(QStringLiteral("linked.txt"))));
        // The group log was written last.
        QVERIFY(SetModified(logs.filePath(QStringLiteral("ann@example.org.txt")), kMonday));
        QVERIFY(SetModified(logs.filePath(QStringLiteral("Group Chat Log.txt")), kTuesday));

        LogFolderIndex index(logs.path());
        index.refresh();
        QStringList stems;
        for (const LogFileSummary& s : index.summaries()) stems << s.stem;
        QCOMPARE(stems.size(), 3);
        QCOMPARE(stems.first(), QStringLiteral("Group Chat Log"));
        QVERIFY(stems.contains(QStringLiteral("ann@example.org")));
        QVERIFY(stems.contains(QStringLiteral("linked")));
        QVERIFY(index.summaries().front().conversations.front().groupRun);

        // Gone from the folder, gone from the list.
        QVERIFY(QFile::remove(logs.filePath(QStringLiteral("linked.txt"))));
        index.refresh();
        QCOMPARE(index.summaries().size(), size_t(2));
        QVERIFY(!index.file(QStringLiteral("linked")));
    }

    void oneConversationAroundALine_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("focusLine");  // -1: the conversation's start
        QTest::addColumn<bool>("cutBefore");
        QTest::addColumn<bool>("cutAfter");
        QTest::newRow("short, from its start") << 10 << -1 << false << false;
        QTest::newRow("short, at a line") << 10 << 7 << false << false;
        QTest::newRow("too many lines, in the middle")
            << ConversationLimits::MaxLines * 2 << ConversationLimits::MaxLines << true << true;
        QTest::newRow("too many lines, at the start") << ConversationLimits::MaxLines * 2 << -1 << false << true;
        QTest::newRow("too many lines, at the end")
            << ConversationLimits::MaxLines * 2 << ConversationLimits::MaxLines * 2 - 1 << true << false;
    }
    void oneConversationAroundALine()
    {
        QFETCH(int, lines);
        QFETCH(int, focusLine);
        const QString log = path(QStringLiteral("around.txt"));
        QFile::remove(log);
        QVERIFY(AppendConversation(log, kMonday, {QStringLiteral("Bob:\tbefore")}));
        const qint64 begin = QFileInfo(log).size() + 4;
        QVERIFY(AppendConversation(log, kTuesday, numberedLines(lines)));
        const qint64 end = QFileInfo(log).size();
        QVERIFY(AppendConversation(log, kTuesday, {QStringLiteral("Bob:\tafter")}));
        LogFileIndex index(log);
        QVERIFY(index.update());
        QCOMPARE(index.conversations()[1].offset, begin);

        // The offset of the line asked for, from the file itself.
        qint64 focus = begin;
        if (focusLine >= 0) {
            const QByteArray bytes = [&] {
                QFile f(log);
                return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            }();
            focus = bytes.indexOf(QStringLiteral("Bob:\tline %1\r").arg(focusLine + 1).toUtf8());
            QVERIFY(focus > 0);
        }
        const std::optional<ShownConversation> shown = ReadConversation(log, begin, index.conversationEnd(1), focus);
        QVERIFY(shown);
        QTEST(shown->cutBefore, "cutBefore");
        QTEST(shown->cutAfter, "cutAfter");
        QVERIFY(shown->lines.size() <= size_t(ConversationLimits::MaxLines));
        QVERIFY(shown->focusLine >= 0 && size_t(shown->focusLine) < shown->lines.size());
        const ShownConversation::Line& at = shown->lines[size_t(shown->focusLine)];
        QCOMPARE(at.offset, focus);
        if (focusLine >= 0) {
            QCOMPARE(at.line.text, QStringLiteral("line %1").arg(focusLine + 1));
        } else {
            QCOMPARE(at.line.kind, LogLineKind::Header);
        }
        // Nothing of the conversations around it.
        for (const ShownConversation::Line& l : shown->lines) {
            QVERIFY(l.line.text != QLatin1String("before") && l.line.text != QLatin1String("after"));
            QVERIFY(l.offset >= begin && l.offset < end + 4);
        }
    }

    // A conversation of one huge line shows at once, cut.
    void aHugeLineShowsCut()
    {
        const QString log = path(QStringLiteral("huge.txt"));
        QVERIFY(AppendConversation(log, kMonday, {QStringLiteral("Eve:\t") + QString(8 << 20, QLatin1Char('x'))}));
        const std::optional<ShownConversation> shown = ReadConversation(log, 0, QFileInfo(log).size(), 0);
        QVERIFY(shown);
        QVERIFY(shown->cutAfter);
        QCOMPARE(shown->lines.back().line.kind, LogLineKind::Spoken);
        QCOMPARE(shown->lines.back().line.text.size(), LogFormat::MaxShownChars + 3);
    }

    void theEndOfTheLastConversation_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("emptyOneAfter");  // a header with nothing after it, as just written
        QTest::addColumn<int>("shown");
        QTest::newRow("more than twenty") << 45 << false << 20;
        QTest::newRow("fewer (a text of two lines among them)") << 3 << false << 5;
        QTest::newRow("a header just written after it") << 45 << true << 20;
    }
    void theEndOfTheLastConversation()
    {
        QFETCH(int, lines);
        QFETCH(bool, emptyOneAfter);
        QFETCH(int, shown);
        const QString log = path(QStringLiteral("last.txt"));
        QFile::remove(log);
        QVERIFY(AppendConversation(log, kMonday, numberedLines(5, QStringLiteral("Old"))));
        QStringList second = numberedLines(lines);
        second.insert(1, QStringLiteral("Ann:\ta text of two lines\nits second line"));
        QVERIFY(AppendConversation(log, kTuesday, second));
        if (emptyOneAfter) QVERIFY(AppendConversation(log, kTuesday, {}));
        const QStringList last = LastConversationLines(log);
        QCOMPARE(last.size(), shown);
        QCOMPARE(last.back(), QStringLiteral("Bob:\tline %1").arg(lines));
        for (const QString& l : last)
            QVERIFY2(!l.startsWith(QLatin1String("Old")) && !l.startsWith("***"), qPrintable(l));
        if (lines < 20) QVERIFY(last.contains(QStringLiteral("its second line")));
    }

    void theEndOfNoConversation()
    {
        QVERIFY(LastConversationLines(path(QStringLiteral("missing.txt"))).isEmpty());
        const QString log = path(QStringLiteral("headerOnly.txt"));
        QVERIFY(AppendConversation(log, kMonday, {}));
        QVERIFY(LastConversationLines(log).isEmpty());
    }
};

QTEST_GUILESS_MAIN(LogReadingTest)
#include "test_log_reading.moc"
