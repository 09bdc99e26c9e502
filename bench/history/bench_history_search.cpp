// The conversation history over a Logs folder of 10,000 conversations (250
// people with 40 each, 20 to 60 lines a conversation, written as the chat
// log code writes them, about 21 MB): how long the first listing of the
// logs takes, and how long a search takes from the call to its last answer,
// through the service the History window uses (its threads and the answers
// posted back), for a word found in a few lines, a word in most lines (the
// search stops at its 1,000 newest), a word in none (every byte read), a
// word beyond ASCII and a single letter; then the window itself: a word
// typed into its search box until the lines found are listed, and a hit
// clicked until its conversation is shown. Medians of 9 runs; the page
// cache is warm (the logs were just written), as it is for logs in use.
// Resident memory before the searches and at its peak after them.
//
// Run: QT_QPA_PLATFORM=offscreen build/bin/bench_history_search [conversations]
#include "chat/ChatLog.h"
#include "history/HistoryService.h"
#include "history/widgets/HistorySources.h"
#include "history/widgets/HistoryWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr double kGoalSeconds = 0.25;
constexpr int kRuns = 9;

const char* const kWords[] = {"the",   "a",      "and",     "to",    "of",     "in",    "is",     "it",     "you",
                              "that",  "we",     "for",     "on",    "with",   "this",  "was",    "are",    "be",
                              "have",  "not",    "at",      "but",   "so",     "what",  "can",    "will",   "just",
                              "about", "think",  "meeting", "today", "later",  "lunch", "train",  "report", "budget",
                              "photo", "garden", "coffee",  "code",  "review", "call",  "send",   "file",   "ok",
                              "yes",   "no",     "maybe",   "sure",  "thanks", "soon",  "friday", "plan",   "ticket"};

// The lines of one conversation as the chat window composes them.
QStringList conversation(QRandomGenerator& random, const QString& nick, int number)
{
    QStringList lines{
        QStringLiteral("\tParlino session initiated with: %1 at 192.0.2.%2!").arg(nick).arg(number % 250)};
    const int count = 20 + int(random.bounded(41));
    for (int i = 0; i < count; ++i) {
        QString text;
        const int words = 4 + int(random.bounded(10));
        for (int w = 0; w < words; ++w) {
            if (w) text += QLatin1Char(' ');
            text += QLatin1String(kWords[random.bounded(int(std::size(kWords)))]);
        }
        // A few lines hold the rare words.
        if (random.bounded(1500) == 0) text += QStringLiteral(" marmalade");
        if (random.bounded(3000) == 0) text += QString::fromUtf8(" Gr\u00fc\u00dfe");
        lines << ((i % 2) ? QStringLiteral("Ann:\t") : nick + QStringLiteral(":\t")) + text;
    }
    return lines;
}

// Writes the folder in the bytes the chat log code writes (built in
// memory with its functions, then written once per log).
qint64 writeLogs(const QString& folder, int conversations)
{
    QRandomGenerator random(4711);
    const int people = std::max(1, conversations / 40);
    QDateTime when(QDate(2024, 1, 1), QTime(9, 0, 0));
    qint64 total = 0;
    for (int p = 0; p < people; ++p) {
        const QString nick = QStringLiteral("Person%1").arg(p);
        QString text;
        const int mine = conversations / people + (p < conversations % people ? 1 : 0);
        for (int c = 0; c < mine; ++c) {
            when = when.addSecs(3600 + random.bounded(86400));
            if (!text.isEmpty()) text += QStringLiteral("\n\n");
            text += LogHeaderLine(false, when) + QLatin1Char('\n');
            const QStringList lines = conversation(random, nick, c);
            // The first line of a window starts a line of its own (one CR LF).
            for (const QString& line : lines) text += QLatin1Char('\n') + line;
        }
        const QByteArray bytes = ToCrLf(text).toUtf8();
        QFile file(folder + QStringLiteral("/person%1@example.org.txt").arg(p));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return -1;
        total += bytes.size();
    }
    return total;
}

// Turns the event loop until the condition holds, looking again as soon as
// an event was handled (so a figure is not rounded up to a polling step); a
// minute without it ends the bench.
template <typename Condition>
void waitFor(Condition condition)
{
    QElapsedTimer waited;
    waited.start();
    QTimer wake;
    wake.start(100);
    while (!condition()) {
        if (waited.elapsed() > 60000) {
            std::fprintf(stderr, "no answer within a minute\n");
            std::exit(1);
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// VmRSS or VmHWM of this process, in MiB.
double memoryMiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

struct SearchFigures {
    double seconds = 0;
    int hits = 0;
    bool capped = false;
};

SearchFigures timeSearch(HistoryService& service, const QString& text)
{
    std::vector<double> runs;
    SearchFigures f;
    for (int r = 0; r < kRuns; ++r) {
        bool done = false;
        LogSearchOutcome outcome;
        const auto connection =
            QObject::connect(&service, &HistoryService::searchFinished, [&](const LogSearchOutcome& o) {
                outcome = o;
                done = true;
            });
        QElapsedTimer timer;
        timer.start();
        service.search(text);
        waitFor([&] { return done; });
        runs.push_back(timer.nsecsElapsed() / 1e9);
        QObject::disconnect(connection);
        f.hits = outcome.hits;
        f.capped = outcome.capped;
    }
    f.seconds = median(runs);
    return f;
}

struct BenchSources : HistorySources {
    std::vector<HistoryPerson> people() const override { return {}; }
    LogColours ownColours() const override { return LogColours{QStringLiteral("Ann"), 0x00AA5500, 0}; }
    QFont chatFont() const override { return QFont(); }
    qreal tabStop() const override { return 40; }
    bool loggingOn() const override { return true; }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int conversations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    QTemporaryDir dir;
    const qint64 bytes = writeLogs(dir.path(), conversations);
    if (bytes < 0) {
        std::fprintf(stderr, "could not write the logs\n");
        return 1;
    }
    std::printf("%d conversations, %.1f MB of logs in %s\n", conversations, bytes / 1e6, qPrintable(dir.path()));

    HistoryService service(dir.path());
    size_t listed = 0;
    size_t conversationsListed = 0;
    bool indexed = false;
    QObject::connect(&service, &HistoryService::indexed, [&](const std::vector<LogFileSummary>& logs) {
        listed = logs.size();
        conversationsListed = 0;
        for (const LogFileSummary& s : logs) conversationsListed += s.conversations.size();
        indexed = true;
    });
    QElapsedTimer timer;
    timer.start();
    service.refresh();
    waitFor([&] { return indexed; });
    const double listing = timer.nsecsElapsed() / 1e9;
    std::printf("first listing: %zu logs, %zu conversations in %.3f s\n", listed, conversationsListed, listing);

    const double before = memoryMiB("VmRSS:");
    struct Case {
        const char* what;
        QString text;
    };
    const Case cases[] = {
        {"a word in a few lines", QStringLiteral("marmalade")},
        {"a word in most lines (stops at 1,000)", QStringLiteral("meeting")},
        {"a word in none (every byte read)", QStringLiteral("zyzzyva")},
        {"a word beyond ASCII", QString::fromUtf8("gr\u00fc\u00dfe")},
        {"a single letter", QStringLiteral("e")},
    };
    double worst = 0;
    for (const Case& c : cases) {
        const SearchFigures f = timeSearch(service, c.text);
        worst = std::max(worst, f.seconds);
        std::printf("search, %s: %.3f s, %d lines%s\n", c.what, f.seconds, f.hits, f.capped ? " (capped)" : "");
    }
    std::printf("resident memory: %.1f MiB before the searches, peak %.1f MiB\n", before, memoryMiB("VmHWM:"));

    // The window: typed, listed; clicked, shown.
    BenchSources sources;
    CHistoryWindow window(dir.path(), sources, QStringLiteral("Parlino"));
    window.show();
    waitFor([&] { return window.idle() && window.logList()->topLevelItemCount() > 0; });
    std::vector<double> typed, opened;
    for (int r = 0; r < kRuns; ++r) {
        window.searchBox()->clear();
        QTest::keyClicks(window.searchBox(), QStringLiteral("marmalad"));
        timer.restart();
        QTest::keyClick(window.searchBox(), Qt::Key_E);
        waitFor([&] { return window.idle() && window.resultList()->topLevelItemCount() > 0; });
        typed.push_back(timer.nsecsElapsed() / 1e9);
        QTreeWidget* results = window.resultList();
        timer.restart();
        results->setCurrentItem(results->topLevelItem(r % results->topLevelItemCount()));
        waitFor([&] { return window.idle() && window.focusBlock() >= 0; });
        opened.push_back(timer.nsecsElapsed() / 1e9);
    }
    std::printf(
        "window: last letter typed to lines listed %.3f s (%d lines), hit clicked to conversation shown %.3f s\n",
        median(typed), window.resultList()->topLevelItemCount(), median(opened));

    const bool met = worst <= kGoalSeconds && median(typed) <= kGoalSeconds;
    std::printf("row\thistory search, %d conversations (slowest of five searches)\t%.3f s, window %.3f s\t-\t-\t"
                "at most %.2f s\t%s\n",
                conversations, worst, median(typed), kGoalSeconds, met ? "met" : "not met");
    return 0;
}
