// Lines into a chat view's transcript, as a long group chat fills it: the
// view is shown, follows the end, and lines come in bursts of 100 per turn of
// the event loop (as a busy connection delivers them), which then paints.
// Prints the mean time per line for each tenth of the run and for the first
// and the last 1,000 lines; the same again with the conversation log on (one
// write and flush per line, to a file of its own), so the cost of logging
// shows on its own; then what new chat settings (hint 105) cost on the full
// transcript: the time the call holds the program up, and when the new
// layout, made bit by bit afterwards, is complete.
//
// What keeps a line's cost flat: the transcript is only ever appended to, at
// the end, so only the new paragraphs are laid out; lines of one turn go in
// as one edit, laid out and scrolled to once; whether the transcript is
// empty is asked of the document (constant time) instead of measuring its
// text, which grows with every line; and no undo history is kept.
//
// Run: QT_QPA_PLATFORM=offscreen build/bin/bench_chat_view [lines]
#include "TestSupport.h"

#include "base/settings/SettingsKeys.h"
#include "contacts/KibbitDoc.h"
#include "windows/ChatPanes.h"
#include "windows/ChatView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kBurst = 100;
constexpr double kGoalUsPerLine = 50;

struct Figures {
    double seconds = 0;
    double firstUs = 0, lastUs = 0, worstTenthUs = 0;
    std::vector<double> tenthsUs;
    bool atEnd = false;
    int blocks = 0;
};

// Adds the lines in bursts; the time of each burst includes the turn of the
// event loop that shows and paints it.
Figures addLines(ChatEngine& engine, CChatView& view, int lines)
{
    const unsigned colours[] = {0, 255, 0xFF0000, 0x008000, 7895160};
    const QString names[] = {QStringLiteral("Ann"), QStringLiteral("Bob"), QString()};
    std::vector<qint64> ns(static_cast<size_t>(lines));
    QElapsedTimer total;
    total.start();
    for (int from = 0; from < lines; from += kBurst) {
        const int to = std::min(lines, from + kBurst);
        QElapsedTimer timer;
        timer.start();
        for (int i = from; i < to; ++i) {
            engine.AddLine(&view, names[i % 3],
                           QStringLiteral("line %1 of the quick brown fox jumps over the lazy dog").arg(i),
                           colours[i % 5]);
        }
        QApplication::processEvents();
        const qint64 each = timer.nsecsElapsed() / (to - from);
        for (int i = from; i < to; ++i) ns[static_cast<size_t>(i)] = each;
    }
    Figures f;
    f.seconds = total.nsecsElapsed() / 1e9;
    auto meanUs = [&](int from, int to) {
        qint64 sum = 0;
        for (int i = from; i < to; ++i) sum += ns[static_cast<size_t>(i)];
        return sum / 1000.0 / (to - from);
    };
    f.firstUs = meanUs(0, 1000);
    f.lastUs = meanUs(lines - 1000, lines);
    const int tenth = lines / 10;
    for (int k = 0; k < 10; ++k) {
        f.tenthsUs.push_back(meanUs(k * tenth, (k + 1) * tenth));
        f.worstTenthUs = std::max(f.worstTenthUs, f.tenthsUs.back());
    }
    QScrollBar* bar = view.transcript()->verticalScrollBar();
    f.atEnd = bar->value() == bar->maximum();
    f.blocks = view.transcript()->document()->blockCount();
    return f;
}

void print(const char* what, int lines, const Figures& f)
{
    std::printf("%s: %d lines in %.2f s (%.1f us per line, %.0f lines/s)\n", what, lines, f.seconds,
                f.seconds * 1e6 / lines, lines / f.seconds);
    std::printf("  first 1000 lines: %.1f us per line, last 1000: %.1f us per line\n", f.firstUs, f.lastUs);
    const int tenth = lines / 10;
    for (int k = 0; k < 10; ++k) {
        std::printf("  lines %6d-%6d: %.1f us per line\n", k * tenth, (k + 1) * tenth - 1,
                    f.tenthsUs[static_cast<size_t>(k)]);
    }
    std::printf("  blocks: %d, following the end: %s\n", f.blocks, f.atEnd ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100'000;
    if (lines < 2000) {
        std::fprintf(stderr, "at least 2000 lines\n");
        return 2;
    }
    // Private settings, a fake keyboard (Scroll Lock off), the list document.
    TestApp t;
    CKibbitApp::Options options;
    options.listenAddress = QHostAddress(QStringLiteral("127.0.0.79"));
    if (!t.start(options)) return 1;

    CChatView view(t.windows());
    view.resize(640, 480);
    view.show();
    QApplication::processEvents();
    const Figures plain = addLines(t.app.chat(), view, lines);
    print("without a log", lines, plain);

    Figures logged;
    {
        QTemporaryFile log;
        if (!log.open()) return 1;
        CChatView loggingView(t.windows());
        t.app.chat().logs().attach(&loggingView, &log);
        loggingView.resize(640, 480);
        loggingView.show();
        QApplication::processEvents();
        logged = addLines(t.app.chat(), loggingView, lines);
        print("with the log on", lines, logged);
        std::printf("  log: %lld bytes; logging costs %.1f us per line\n", static_cast<long long>(log.size()),
                    (logged.seconds - plain.seconds) * 1e6 / lines);
    }

    // Hint 105 follows every OK on the Preferences sheet. New settings are
    // given to every line there is; the new layout is then made bit by bit
    // while the event loop runs, and the transcript follows it to its end.
    QScrollBar* bar = view.transcript()->verticalScrollBar();
    auto refresh = [&](const char* what) {
        QElapsedTimer timer;
        timer.start();
        t.app.document()->UpdateAllViews(nullptr, Hint::ChatFonts);
        const double applied = timer.nsecsElapsed() / 1e6;
        // Laid out: the document's size has not changed for three seconds.
        qint64 settledAt = 0;
        QObject::connect(view.transcript()->document()->documentLayout(),
                         &QAbstractTextDocumentLayout::documentSizeChanged, &view,
                         [&] { settledAt = timer.elapsed(); });
        while (timer.elapsed() - settledAt < 3000 && timer.elapsed() < 120'000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QObject::disconnect(view.transcript()->document()->documentLayout(), nullptr, &view, nullptr);
        std::printf("hint 105, %s: %.1f ms in the call, laid out after %lld ms (%s)\n", what, applied,
                    static_cast<long long>(settledAt),
                    bar->value() == bar->maximum() ? "at the end" : "NOT at the end");
    };
    if (!qEnvironmentVariableIsSet("PARLINO_BENCH_NO_REFRESH")) {
        refresh("nothing changed");
        t.settings().writeInt(Keys::fontSize, 9);
        refresh("new font size");
        t.settings().writeInt(Keys::tabWidth, 1440);
        refresh("new tab width");
    }

    // The row of scripts/bench: the slowest tenth of the run without the log
    // (the log's cost is the figure after it).
    const bool met = plain.worstTenthUs <= kGoalUsPerLine && plain.atEnd;
    std::printf("row\ttranscript, %d lines (slowest tenth)\t%.1f us/line, log +%.1f us\t-\t-\tat most %.0f us/line, "
                "flat\t%s\n",
                lines, plain.worstTenthUs, (logged.seconds - plain.seconds) * 1e6 / lines, kGoalUsPerLine,
                met ? "met" : "NOT MET");
    return 0;
}
