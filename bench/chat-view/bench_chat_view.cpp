// Lines into a chat view's transcript, as a long group chat fills it: the
// view is shown, follows the end, and the event loop paints every 100 lines.
// Prints the mean time per line for each tenth of the run and for the first
// and the last 1,000 lines, then what new chat settings (hint 105) cost on
// the full transcript: the time the call holds the program up, and when the
// new layout, made bit by bit afterwards, is complete.
//
// What keeps a line's cost flat: the transcript is only ever appended to, at
// the end, through a cursor of its own, so only the new paragraph is laid
// out; whether the transcript is empty is asked of the document (constant
// time) instead of measuring its text, which grows with every line; and no
// undo history is kept.
#include "TestSupport.h"

#include "base/SettingsKeys.h"
#include "contacts/KibbitDoc.h"
#include "windows/ChatPanes.h"
#include "windows/ChatView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>
#include <vector>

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

    const unsigned colours[] = {0, 255, 0xFF0000, 0x008000, 7895160};
    const QString names[] = {QStringLiteral("Ann"), QStringLiteral("Bob"), QString()};
    std::vector<qint64> ns(static_cast<size_t>(lines));
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < lines; ++i) {
        QElapsedTimer timer;
        timer.start();
        view.AddLine(names[i % 3], QStringLiteral("line %1 of the quick brown fox jumps over the lazy dog").arg(i),
                     colours[i % 5]);
        if (i % 100 == 99) QApplication::processEvents();
        ns[static_cast<size_t>(i)] = timer.nsecsElapsed();
    }
    const double seconds = total.nsecsElapsed() / 1e9;

    auto meanUs = [&](int from, int to) {
        qint64 sum = 0;
        for (int i = from; i < to; ++i) sum += ns[static_cast<size_t>(i)];
        return sum / 1000.0 / (to - from);
    };
    std::printf("lines: %d in %.2f s (%.1f us per line overall)\n", lines, seconds, seconds * 1e6 / lines);
    std::printf("first 1000 lines: %.1f us per line\n", meanUs(0, 1000));
    std::printf("last 1000 lines:  %.1f us per line\n", meanUs(lines - 1000, lines));
    const int tenth = lines / 10;
    for (int k = 0; k < 10; ++k) {
        std::printf("  lines %6d-%6d: %.1f us per line\n", k * tenth, (k + 1) * tenth - 1,
                    meanUs(k * tenth, (k + 1) * tenth));
    }
    QScrollBar* bar = view.transcript()->verticalScrollBar();
    std::printf("blocks: %d, following the end: %s\n", view.transcript()->document()->blockCount(),
                bar->value() == bar->maximum() ? "yes" : "no");

    // Hint 105 follows every OK on the Preferences sheet. New settings are
    // given to every line there is; the new layout is then made bit by bit
    // while the event loop runs, and the transcript follows it to its end.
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
    refresh("nothing changed");
    t.settings().writeInt(Keys::fontSize, 9);
    refresh("new font size");
    t.settings().writeInt(Keys::tabWidth, 1440);
    refresh("new tab width");
    return 0;
}
