// A text looked for in every log: letter case ignored (for any letters), one
// hit per line, headers left out, found across the pieces a log is read in
// and inside lines of any length, in logs of any bytes; the newest hits
// kept when there are too many; each hit with its conversation, its line's
// start and the line around it; and the service that runs it off the UI
// thread and tells only the latest search.
#include "LogFixture.h"

#include "history/HistoryService.h"
#include "history/LogSearch.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QDateTime kMonday(QDate(2026, 12, 21), QTime(9, 15, 0));
const QDateTime kTuesday(QDate(2026, 12, 22), QTime(14, 5, 9));

struct Found {
    LogSearchOutcome outcome;
    std::vector<LogHit> hits;
};

Found search(LogFolderIndex& index, const QString& text, int maxHits = LogSearchLimits::MaxHits)
{
    Found f;
    f.outcome = SearchLogs(index, text, maxHits, {}, [&f](std::vector<LogHit>&& hits) {
        for (LogHit& h : hits) f.hits.push_back(std::move(h));
    });
    return f;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class LogSearchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void texts_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("hits");
        QTest::newRow("letter case") << QStringList{"Bob:\tHello there", "Ann:\thi"} << "hELLO" << 1;
        QTest::newRow("spaces around the text") << QStringList{"Bob:\tHello there"} << "  hello " << 1;
        QTest::newRow("letters beyond ASCII")
            << QStringList{QStringLiteral("Bob:\tpfel alone"), QString::fromUtf8("Bob:\t\u00c4PFEL und Birnen")}
            << QString::fromUtf8("\u00e4pfel") << 1;
        QTest::newRow("no ASCII letter at all")
            << QStringList{QString::fromUtf8("Bob:\t\u043f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440"),
                           QStringLiteral("Ann:\thi")}
            << QString::fromUtf8("\u041f\u0420\u0418\u0412\u0415\u0422") << 1;
        QTest::newRow("one hit per line") << QStringList{"Bob:\tgo go go", "Ann:\tgo"} << "go" << 2;
        QTest::newRow("the speaker's name") << QStringList{"Bob:\tone", "Ann:\ttwo", "Bob:\tthree"} << "bob" << 2;
        QTest::newRow("a text's later line") << QStringList{"Bob:\tfirst\nsecond line"} << "second" << 1;
        QTest::newRow("headers are not searched") << QStringList{"Bob:\thi"} << "Conversation begins" << 0;
        QTest::newRow("the date is not searched") << QStringList{"Bob:\thi"} << "12/21/26" << 0;
        QTest::newRow("nothing") << QStringList{"Bob:\thi"} << "absent" << 0;
        QTest::newRow("only spaces") << QStringList{"Bob:\t   "} << "   " << 0;
    }
    void texts()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, text);
        QTemporaryDir dir;
        QVERIFY(AppendConversation(dir.filePath(QStringLiteral("bob.txt")), kMonday, lines));
        LogFolderIndex index(dir.path());
        index.refresh();
        const Found f = search(index, text);
        QTEST(f.outcome.hits, "hits");
        QCOMPARE(int(f.hits.size()), f.outcome.hits);
        QVERIFY(!f.outcome.capped);
        for (const LogHit& h : f.hits) {
            QVERIFY2(h.matchAt >= 0, qPrintable(h.snippet));
            QCOMPARE(h.snippet.mid(h.matchAt, h.matchLength).toCaseFolded(), text.trimmed().toCaseFolded());
        }
    }

    // Each hit knows its log, its conversation and where its line starts;
    // the line shows its speaker.
    void hitsKnowTheirPlace()
    {
        QTemporaryDir dir;
        const QString bob = dir.filePath(QStringLiteral("bob@example.org.txt"));
        QVERIFY(
            AppendConversation(bob, kMonday, {"\tParlino session initiated with: Bob at 10.0.0.2!", "Bob:\tapples"}));
        QVERIFY(AppendConversation(bob, kTuesday, {"Ann:\tsome pears", "Bob:\tand apples again"}));
        LogFolderIndex index(dir.path());
        index.refresh();
        const Found f = search(index, QStringLiteral("apples"));
        QCOMPARE(f.hits.size(), size_t(2));
        const QByteArray bytes = fileBytes(bob);
        const QStringList lines{QStringLiteral("Bob:\tapples"), QStringLiteral("Bob:\tand apples again")};
        const QStringList snippets{QStringLiteral("Bob: apples"), QStringLiteral("Bob: and apples again")};
        const QList<QDateTime> begins{kMonday, kTuesday};
        for (int i = 0; i < 2; ++i) {
            const LogHit& h = f.hits[size_t(i)];
            QCOMPARE(h.stem, QStringLiteral("bob@example.org"));
            QCOMPARE(h.conversation, i);
            QCOMPARE(h.begins.value(), begins[i]);
            QCOMPARE(h.lineOffset, bytes.indexOf(lines[i].toUtf8()));
            QCOMPARE(h.snippet, snippets[i]);
        }
    }

    // Logs are read in pieces of a megabyte and a line of any length in
    // overlapping pieces: a text across any cut is found once, at its line.
    void acrossPiecesAndInsideHugeLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << "needle";
        QTest::newRow("beyond ASCII") << QString::fromUtf8("n\u00e4del");
    }
    void acrossPiecesAndInsideHugeLines()
    {
        QFETCH(QString, text);
        const QByteArray word = text.toUtf8();
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("big.txt"));
        QVERIFY(AppendConversation(log, kMonday, {QStringLiteral("Bob:\tstart")}));
        QByteArray bytes = fileBytes(log);
        constexpr qint64 M = 1 << 20;
        // A short line whose text straddles the first megabyte.
        while (bytes.size() < M - 100) bytes += "\r\nBob:\tfiller line of text";
        bytes += "\r\n";
        const qint64 carried = bytes.size();
        bytes += "A:\t";
        bytes += QByteArray(M - 3 - bytes.size(), 'x') + word + " there\r\n";
        // A line of megabytes, read in pieces cut at each megabyte of the
        // file, with the text only across the cut at 3 MB.
        const qint64 huge = bytes.size();
        bytes += "Eve:\t";
        bytes += QByteArray(3 * M - 3 - bytes.size(), 'x') + word + QByteArray(M, 'y') + "\r\n";
        // Another, with the text in two of its pieces: one hit.
        const qint64 twice = bytes.size();
        bytes += "Eve:\t" + word + QByteArray(2 * M, 'z') + word;
        bytes += "\r\nBob:\tthe last " + text.toUpper().toUtf8();
        QVERIFY(WriteBytes(log, bytes));
        LogFolderIndex index(dir.path());
        index.refresh();
        const Found f = search(index, text);
        QCOMPARE(f.hits.size(), size_t(4));
        QCOMPARE(f.hits[0].lineOffset, carried);
        QCOMPARE(f.hits[1].lineOffset, huge);
        QVERIFY2(f.hits[1].snippet.startsWith(QLatin1String("Eve: ...")), qPrintable(f.hits[1].snippet));
        QCOMPARE(f.hits[1].snippet.mid(f.hits[1].matchAt, f.hits[1].matchLength), text);
        QCOMPARE(f.hits[2].lineOffset, twice);
        QVERIFY(f.hits[3].snippet.endsWith(text.toUpper()));
    }

    // Bytes that are no text, and a log in the older code page, are read
    // as any other.
    void logsOfAnyBytes()
    {
        QTemporaryDir dir;
        QByteArray bytes =
            "******Conversation begins on: 12/21/26 at: 09:15:00\r\n\r\nRen\xe9:\tun caf\xe9 cr\xe8me\r\n";
        for (int i = 0; i < 1000; ++i) bytes += QByteArray("\0\xff\xfe\x01\r", 5);
        bytes += "\r\nBob:\tbinary then words\r\n";
        QVERIFY(WriteBytes(dir.filePath(QStringLiteral("odd.txt")), bytes));
        LogFolderIndex index(dir.path());
        index.refresh();
        QCOMPARE(search(index, QString::fromUtf8("caf\u00e9 cr\u00e8me")).outcome.hits, 1);
        QCOMPARE(search(index, QStringLiteral("words")).outcome.hits, 1);
        const Found f = search(index, QStringLiteral("then"));
        QCOMPARE(f.hits.size(), size_t(1));
        QCOMPARE(f.hits[0].snippet, QStringLiteral("Bob: binary then words"));
    }

    // Too many hits: the newest are kept, and the log changed last is read
    // first.
    void theNewestWhenThereAreTooMany()
    {
        QTemporaryDir dir;
        QStringList many;
        for (int i = 1; i <= 30; ++i) many << QStringLiteral("Bob:\tword %1").arg(i);
        const QString old = dir.filePath(QStringLiteral("old.txt"));
        const QString recent = dir.filePath(QStringLiteral("recent.txt"));
        QVERIFY(AppendConversation(old, kMonday, many));
        QVERIFY(AppendConversation(recent, kTuesday, many));
        QVERIFY(SetModified(old, kMonday));
        QVERIFY(SetModified(recent, kTuesday));
        LogFolderIndex index(dir.path());
        index.refresh();
        const Found f = search(index, QStringLiteral("word"), 10);
        QVERIFY(f.outcome.capped);
        QCOMPARE(f.hits.size(), size_t(10));
        for (const LogHit& h : f.hits) QCOMPARE(h.stem, QStringLiteral("recent"));
        QCOMPARE(f.hits.front().snippet, QStringLiteral("Bob: word 21"));
        QCOMPARE(f.hits.back().snippet, QStringLiteral("Bob: word 30"));

        // Room for all of one log and part of the next.
        const Found more = search(index, QStringLiteral("word"), 40);
        QVERIFY(more.outcome.capped);
        QCOMPARE(more.hits.size(), size_t(40));
        QCOMPARE(more.hits[30].stem, QStringLiteral("old"));
        QCOMPARE(more.hits[30].snippet, QStringLiteral("Bob: word 21"));
    }

    // What a log gained since it was listed is searched too.
    void aLogThatGrew()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("bob.txt"));
        QVERIFY(AppendConversation(log, kMonday, {QStringLiteral("Bob:\tfirst")}));
        LogFolderIndex index(dir.path());
        index.refresh();
        QVERIFY(AppendConversation(log, kTuesday, {QStringLiteral("Bob:\tlater words")}));
        const Found f = search(index, QStringLiteral("later"));
        QCOMPARE(f.hits.size(), size_t(1));
        QCOMPARE(f.hits[0].conversation, 1);
    }

    void cancelled()
    {
        QTemporaryDir dir;
        QVERIFY(AppendConversation(dir.filePath(QStringLiteral("bob.txt")), kMonday, {QStringLiteral("Bob:\thi")}));
        LogFolderIndex index(dir.path());
        index.refresh();
        int found = 0;
        const LogSearchOutcome outcome = SearchLogs(
            index, QStringLiteral("hi"), 10, [] { return true; }, [&found](std::vector<LogHit>&&) { ++found; });
        QVERIFY(outcome.cancelled);
        QCOMPARE(found, 0);
    }

    // Off the UI thread: the logs, a search (only the latest one is told),
    // a conversation.
    void theService()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("bob.txt"));
        QVERIFY(AppendConversation(log, kMonday, {QStringLiteral("Bob:\tapples"), QStringLiteral("Bob:\tpears")}));
        HistoryService service(dir.path());
        std::vector<LogFileSummary> logs;
        connect(&service, &HistoryService::indexed, this, [&logs](const std::vector<LogFileSummary>& l) { logs = l; });
        std::vector<LogHit> hits;
        connect(&service, &HistoryService::hitsFound, this,
                [&hits](const std::vector<LogHit>& h) { hits.insert(hits.end(), h.begin(), h.end()); });
        QList<LogSearchOutcome> finished;
        connect(&service, &HistoryService::searchFinished, this,
                [&finished](const LogSearchOutcome& o) { finished << o; });
        std::optional<ShownConversation> shown;
        quint64 shownId = 0;
        connect(&service, &HistoryService::loaded, this, [&](quint64 id, const std::optional<ShownConversation>& c) {
            shownId = id;
            shown = c;
        });

        service.refresh();
        QTRY_COMPARE(logs.size(), size_t(1));
        QCOMPARE(logs[0].stem, QStringLiteral("bob"));

        service.search(QStringLiteral("app"));
        service.search(QStringLiteral("pears"));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0].hits, 1);
        QCOMPARE(hits.size(), size_t(1));
        QCOMPARE(hits[0].snippet, QStringLiteral("Bob: pears"));

        const quint64 first = service.load(log, 0, 1 << 30, 0);
        const quint64 second = service.load(log, 0, 1 << 30, hits[0].lineOffset);
        QVERIFY(first != second);
        QTRY_COMPARE(shownId, second);
        QVERIFY(shown);
        QCOMPARE(shown->lines[size_t(shown->focusLine)].line.text, QStringLiteral("pears"));
        // An unreadable log says so.
        service.load(dir.filePath(QStringLiteral("gone.txt")), 0, 100, 0);
        QTRY_VERIFY(!shown);
    }
};

QTEST_GUILESS_MAIN(LogSearchTest)
#include "test_log_search.moc"
