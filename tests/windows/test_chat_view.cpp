// The chat view: how lines are composed and coloured, lines from another
// thread, typed lines, following the end of the transcript, the split bar
// and its setting, the font refresh, and the group chat view in the main
// window.
#include "TestSupport.h"

#include "base/settings/SettingsKeys.h"
#include "base/text/DisplayText.h"
#include "base/widgets/ColorRef.h"
#include "chat/ChatListenSocket.h"
#include "chat/ChatSocket.h"
#include "contacts/KibbitDoc.h"
#include "windows/ChatPanes.h"
#include "windows/ChatView.h"
#include "windows/KibbitView.h"
#include "windows/MainFrame.h"
#include "windows/WindowKeys.h"
#include "windows/WindowServices.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace {

const QString kAppAddress = QStringLiteral("127.0.0.72");

// A connection that only records what its view sends.
class RecordingConnection : public CChatSocket
{
public:
    explicit RecordingConnection(ChatEngine& engine)
        : CChatSocket(engine)
    {
    }
    // Overriding the send keeps the texts in call order, so a test can check both what was sent
    // and how often.
    void SendChat(const QString& text) override { sent << text; }
    QStringList sent;
};

// A snapshot of one text fragment, taken by value, so a list made before a font change can be
// compared with one made after it.
struct Run {
    QString text;
    QColor colour;
    // It is -1 when the fragment's block has no laid-out line at that position, which makes any
    // "taller than before" check on it fail.
    qreal lineHeight;  // of the run's first line as laid out
    bool onlyColour;   // the text carries its colour and nothing else
};

// Every run of text in the transcript, in order.
QList<Run> runsOf(QTextDocument* doc)
{
    QList<Run> out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat format = f.charFormat();
            // Fragment positions count from the start of the document, while a layout counts from
            // the start of its own block, hence the subtraction. A default QTextLine is not valid
            // and leads to the -1 height below.
            const QTextLine line =
                b.layout() ? b.layout()->lineForTextPosition(f.position() - b.position()) : QTextLine();
            // The keys of the property map are compared as a whole list, so a font, a size or any
            // other property beside the foreground brush makes this false.
            out << Run{f.text(), format.foreground().color(), line.isValid() ? line.height() : -1.0,
                       format.properties().keys() == QList<int>{QTextFormat::ForegroundBrush}};
        }
    }
    return out;
}

// Gives the float's four bytes in the machine's own order, so a test can write a raw setting
// value, including ones that no sane split would produce.
QByteArray floatBytes(float f)
{
    QByteArray b(4, '\0');
    std::memcpy(b.data(), &f, 4);
    return b;
}

// A shown view of 400 by 300 with a log file of its own; add() gives it a
// line as the chat engine does, logged first.
struct LoggingView {
    explicit LoggingView(const WindowServices& services)
        : engine(services.chat)
        , view(services)
    {
        view.resize(400, 300);
        view.show();
        if (log.open()) engine.logs().attach(&view, &log);
    }
    void add(const QString& name, const QString& text, unsigned colour) { engine.AddLine(&view, name, text, colour); }
    ChatEngine& engine;
    CChatView view;
    QTemporaryFile log;
};

}  // namespace

class TestChatView : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;

    // QVERIFY returns only from this helper, but the failure is recorded, and Qt Test skips a test
    // function whose init() has failed. The tests can therefore use t without checking it.
    void startApp()
    {
        t = std::make_unique<TestApp>();
        CKibbitApp::Options o;
        o.listenAddress = QHostAddress(kAppAddress);
        QVERIFY(t->start(o));
    }

private Q_SLOTS:
    void init() { startApp(); }
    // This runs after the test function has returned, so views held as locals there are destroyed
    // while the application they were built on still exists.
    void cleanup() { t.reset(); }

    void linesAreComposedAndColoured()
    {
        LoggingView shown(t->windows());
        CChatView& view = shown.view;
        QTemporaryFile& log = shown.log;
        QVERIFY(log.isOpen());
        QSignalSpy edits(view.transcript()->document(), &QTextDocument::contentsChange);
        shown.add(QString(), QStringLiteral("first"), 0);
        shown.add(QStringLiteral("Bob"), QStringLiteral("<b>not bold</b>"), 255);
        shown.add(QStringLiteral("Me"), QStringLiteral("blue"), 0xFF0000);
        // Logged at once; shown together when the turn of the event loop
        // ends, in one edit of the transcript.
        QCOMPARE(QString::fromUtf8(FileBytes(log.fileName())),
                 QStringLiteral("\tfirst\r\nBob:\t<b>not bold</b>\r\nMe:\tblue"));
        QVERIFY(view.transcript()->document()->isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(edits.size(), 1);
        QCOMPARE(view.transcript()->toPlainText(), QStringLiteral("\tfirst\nBob:\t<b>not bold</b>\nMe:\tblue"));
        const QList<Run> runs = runsOf(view.transcript()->document());
        QCOMPARE(runs.size(), 3);
        QCOMPARE(runs[0].colour, QColor(0, 0, 0));
        QCOMPARE(runs[1].colour, QColor(255, 0, 0));
        QCOMPARE(runs[2].colour, QColor(0, 0, 255));
        // Peer text is text: no markup made it into the document.
        QVERIFY(!view.transcript()->toHtml().contains(QStringLiteral("<b>not")));
        QVERIFY(view.transcript()->isReadOnly());
    }

    void linesFromAnotherThreadKeepTheirOrder()
    {
        // The group chat view: another thread's lines reach it (and its log)
        // through the chat engine.
        ChatEngine& engine = t->app.chat();
        CChatView view(t->windows());
        engine.registerChatView(&view);
        QCOMPARE(engine.groupChatView(), &view);
        QTemporaryFile log;
        QVERIFY(log.open());
        engine.logs().attach(&view, &log);
        std::thread worker([&] {
            for (int i = 0; i < 200; ++i) engine.addGroupLine(QStringLiteral("Alert:"), QString::number(i), 255);
        });
        for (int i = 0; i < 200; ++i) engine.AddLine(&view, QStringLiteral("ui"), QString::number(i), 0);
        worker.join();
        QTRY_COMPARE(view.transcript()->document()->blockCount(), 400);
        int nextWorker = 0, nextUi = 0;
        const QStringList lines = view.transcript()->toPlainText().split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            int& next = parts[0] == QLatin1String("ui:") ? nextUi : nextWorker;
            QCOMPARE(parts[1].toInt(), next);
            ++next;
        }
        QCOMPARE(nextWorker, 200);
        QCOMPARE(nextUi, 200);
        // The log holds the lines in the order they were shown.
        QCOMPARE(QString::fromUtf8(FileBytes(log.fileName())), lines.join(QStringLiteral("\r\n")));
    }

    void aLogThatCannotBeWrittenIsReportedOnceAndTheChatGoesOn()
    {
        ChatEngine& engine = t->app.chat();
        CChatView view(t->windows());
        // Every write to /dev/full fails for want of room, as on a full disk.
        QFile full(QStringLiteral("/dev/full"));
        QVERIFY(full.open(QIODevice::ReadWrite));
        engine.logs().attach(&view, &full);
        engine.AddLine(&view, QStringLiteral("Bob"), QStringLiteral("one"), 0);
        engine.AddLine(&view, QStringLiteral("Bob"), QStringLiteral("two"), 0);
        engine.AddLine(&view, QStringLiteral("Bob"), QStringLiteral("three"), 0);
        QTRY_COMPARE(view.transcript()->document()->blockCount(), 4);
        const QStringList lines = view.transcript()->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QStringLiteral("Bob:\tone"));
        QVERIFY2(lines[1].startsWith(QStringLiteral("The log /dev/full could not be written (")), qPrintable(lines[1]));
        QCOMPARE(lines.mid(2), (QStringList{QStringLiteral("Bob:\ttwo"), QStringLiteral("Bob:\tthree")}));
    }

    void typedLineIsShownAndSent()
    {
        t->settings().writeText(Keys::NickName, QStringLiteral("Me"));
        // In the red-lowest order 0x00FF00 is green, and the typed line must be shown in it.
        t->app.flags().chatColor.store(0x00FF00);
        // The QPointer turns null when the connection is deleted, so the test can look at the
        // object after the view has gone without risking a dangling pointer.
        QPointer<RecordingConnection> connection = new RecordingConnection(t->app.chat());
        {
            CChatView view(t->windows());
            view.SetConnection(connection);
            QTest::keyClicks(view.entry(), QStringLiteral("hello"));
            QTest::keyClick(view.entry(), Qt::Key_Return);
            // The first Return emptied the entry, so this one finds nothing to send: the list must
            // still hold one text and the transcript one line.
            QTest::keyClick(view.entry(), Qt::Key_Return);
            QCOMPARE(connection->sent, QStringList{QStringLiteral("hello")});
            QCoreApplication::processEvents();
            QCOMPARE(view.transcript()->toPlainText(), QStringLiteral("Me:\thello"));
            QCOMPARE(runsOf(view.transcript()->document()).value(0).colour, QColor(0, 255, 0));
            QVERIFY(view.entry()->document()->isEmpty());
        }
        // A view that goes ends its connection.
        QVERIFY(connection && connection->IsDestroyed());
        QTRY_VERIFY(!connection);
    }

    // The stored default grey looks disabled: the user's own lines in it
    // carry no colour of their own and are painted in the palette's text
    // colour, also after the palette changes; a colour the user chose, and
    // every peer's colour (black included), is kept as it is.
    void ownLinesInTheDefaultColourFollowThePalette_data()
    {
        QTest::addColumn<unsigned>("chatColor");
        QTest::addColumn<bool>("ownColour");
        QTest::newRow("the default grey") << 7895160u << false;
        QTest::newRow("a chosen green") << 0x00FF00u << true;
        QTest::newRow("a chosen black") << 0u << true;
    }
    void ownLinesInTheDefaultColourFollowThePalette()
    {
        QFETCH(unsigned, chatColor);
        QFETCH(bool, ownColour);
        t->settings().writeText(Keys::NickName, QStringLiteral("Me"));
        t->app.flags().chatColor.store(chatColor);
        CChatView view(t->windows());
        view.SendText(QStringLiteral("mine"));
        view.AddLine(QStringLiteral("Bob"), QStringLiteral("his"), 0);
        QTRY_COMPARE(view.transcript()->document()->blockCount(), 2);
        const QTextBlock own = view.transcript()->document()->firstBlock();
        const QTextCharFormat ownFormat = own.begin().fragment().charFormat();
        QCOMPARE(ownFormat.hasProperty(QTextFormat::ForegroundBrush), ownColour);
        if (ownColour) QCOMPARE(ownFormat.foreground().color(), ColorFromRef(chatColor));
        const QTextCharFormat peer = own.next().begin().fragment().charFormat();
        QVERIFY(peer.hasProperty(QTextFormat::ForegroundBrush));
        QCOMPARE(peer.foreground().color(), QColor(Qt::black));
        // Painted: the pixels of the own line are the palette's text colour
        // under a dark palette too.
        QPalette dark = view.palette();
        dark.setColor(QPalette::Base, QColor(20, 20, 20));
        dark.setColor(QPalette::Text, QColor(250, 250, 250));
        view.transcript()->setPalette(dark);
        view.resize(300, 200);
        const QImage shot = view.transcript()->viewport()->grab().toImage();
        const QColor expected = ownColour ? ColorFromRef(chatColor) : QColor(250, 250, 250);
        bool found = false;
        const QRect ownRect = view.transcript()->cursorRect(QTextCursor(own)).adjusted(0, 0, 200, 0);
        for (int y = ownRect.top(); y <= ownRect.bottom() && !found; ++y) {
            for (int x = 0; x < shot.width() && !found; ++x) found = shot.pixelColor(x, y) == expected;
        }
        QVERIFY(found);
    }

    void followingTheEnd_data()
    {
        QTest::addColumn<bool>("scrollLock");
        QTest::addColumn<bool>("scrolledUp");
        QTest::addColumn<bool>("follows");
        QTest::newRow("at the end") << false << false << true;
        QTest::newRow("Scroll Lock on") << true << false << false;
        QTest::newRow("scrolled up") << false << true << false;
        QTest::newRow("scrolled up, Scroll Lock on") << true << true << false;
    }
    // New lines pull the view down only if it stood at the end and Scroll Lock is off. In the
    // other three cases the scroll position must not move by a single step.
    void followingTheEnd()
    {
        QFETCH(bool, scrollLock);
        QFETCH(bool, scrolledUp);
        QFETCH(bool, follows);
        CChatView view(t->windows());
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (int i = 0; i < 100; ++i) view.AddLine(QStringLiteral("Ann"), QString::number(i), 0);
        QCoreApplication::processEvents();
        QScrollBar* bar = view.transcript()->verticalScrollBar();
        // Without a scroll range the end and the top would be the same position, and the checks
        // below would prove nothing.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        if (scrolledUp) bar->setValue(bar->maximum() / 2);
        // The keyboard state comes from the test application, so the real key is not involved. It
        // is switched only after the first hundred lines, which have to be followed in every row.
        t->keyboard.scrollLock = scrollLock;
        const int before = bar->value();
        const int maxBefore = bar->maximum();
        for (int i = 0; i < 20; ++i) view.AddLine(QStringLiteral("Bob"), QString::number(i), 0);
        QCoreApplication::processEvents();
        // The range must have grown; otherwise staying put and following the end could not be told
        // apart.
        QVERIFY(bar->maximum() > maxBefore);
        if (follows) {
            QCOMPARE(bar->value(), bar->maximum());
        } else {
            QCOMPARE(bar->value(), before);
        }
    }

    void endStaysInViewThroughNewFontsAndSizes()
    {
        CChatView view(t->windows());
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (int i = 0; i < 300; ++i) view.AddLine(QStringLiteral("Ann"), QString::number(i), 0);
        QCoreApplication::processEvents();
        QScrollBar* bar = view.transcript()->verticalScrollBar();
        const int maximum = bar->maximum();
        QCOMPARE(bar->value(), maximum);
        // The bigger font is laid out bit by bit; the end stays in view.
        t->settings().writeInt(Keys::fontSize, 9);
        t->app.document()->UpdateAllViews(nullptr, Hint::ChatFonts);
        // Both conditions are tested in one expression because the range grows in stages: a bar at
        // the end of a half-finished layout must not count as success.
        QTRY_VERIFY(bar->maximum() > 2 * maximum && bar->value() == bar->maximum());
        // A lower view raises the scroll maximum and a higher one reduces it, so the two resizes
        // test the end from both sides.
        view.resize(400, 200);
        QTRY_VERIFY(bar->value() == bar->maximum());
        view.resize(400, 500);
        QTRY_VERIFY(bar->value() == bar->maximum());
    }

    void longLinesAreShownCutAndLoggedWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        QString spaced;
        for (int i = 0; i < 900 * 1024 / 8; ++i) spaced += QStringLiteral("abcdefg ");
        QString breaks;
        for (int i = 0; i < 5000; ++i) breaks += QStringLiteral("x\n");
        QTest::newRow("900 KB without a space") << QString(900 * 1024, QLatin1Char('x')) << true;
        QTest::newRow("900 KB with spaces") << spaced << true;
        QTest::newRow("5,000 line breaks") << breaks << true;
        QTest::newRow("just within the bound") << QString(CChatLogView::LineChars - 5, QLatin1Char('x')) << false;
        QTest::newRow("a long address") << QStringLiteral("https://example.org/") + QString(300, QLatin1Char('a'))
                                        << false;
        QTest::newRow("an ordinary line") << QStringLiteral("see you at noon") << false;
    }
    void longLinesAreShownCutAndLoggedWhole()
    {
        QFETCH(QString, text);
        QFETCH(bool, cut);
        LoggingView shown(t->windows());
        CChatView& view = shown.view;
        QVERIFY(shown.log.isOpen());
        shown.add(QStringLiteral("Bob"), text, 0);
        shown.add(QStringLiteral("Bob"), QStringLiteral("after"), 0);
        const QString composed = QStringLiteral("Bob:\t") + text;
        // The log has it as it came.
        QCOMPARE(QString::fromUtf8(FileBytes(shown.log.fileName())),
                 QString(composed).replace(QLatin1Char('\n'), QStringLiteral("\r\n"))
                     + QStringLiteral("\r\nBob:\tafter"));
        QTRY_VERIFY(view.transcript()->toPlainText().endsWith(QStringLiteral("\nBob:\tafter")));
        QString line = view.transcript()->toPlainText();
        line.chop(QStringLiteral("\nBob:\tafter").size());
        const QString expected =
            cut ? DisplayText::Cut(composed, CChatLogView::LineChars, CChatLogView::LineBreaks) : composed;
        QCOMPARE(DisplayText::WithoutBreakOpportunities(line), expected);
        if (cut) QVERIFY(line.endsWith(DisplayText::CutMark));
        // Places to break in every long run: its layout stays short.
        int run = 0;
        for (const QChar c : line) {
            run = c.isSpace() || c == QChar(DisplayText::BreakOpportunity) ? 0 : run + 1;
            QVERIFY(run <= DisplayText::RunChars);
        }
        // Copied, it is the text as it came, without the places to break.
        view.transcript()->selectAll();
        view.transcript()->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), expected + QStringLiteral("\nBob:\tafter"));
    }

    void theTranscriptKeepsTheNewestLines_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("perTurn");
        QTest::newRow("short lines, a few hundred a turn") << CChatLogView::MaxLines + 2500 << 10 << 400;
        QTest::newRow("short lines, all in one turn") << CChatLogView::MaxLines + 2500 << 10 << 1000000;
        QTest::newRow("long lines") << 60 << 30000 << 7;
    }
    void theTranscriptKeepsTheNewestLines()
    {
        QFETCH(int, lines);
        QFETCH(int, length);
        QFETCH(int, perTurn);
        LoggingView shown(t->windows());
        CChatView& view = shown.view;
        QVERIFY(shown.log.isOpen());
        const QString filler(length, QLatin1Char('x'));
        for (int i = 0; i < lines; ++i) {
            shown.add(QStringLiteral("Bob"), QString::number(i) + QLatin1Char(' ') + filler, 0);
            if ((i + 1) % perTurn == 0) QCoreApplication::processEvents();
        }
        // Every line is in the log.
        QCOMPARE(FileBytes(shown.log.fileName()).count('\n'), lines - 1);
        QTextDocument* doc = view.transcript()->document();
        if (perTurn >= lines) {
            // Shown bit by bit, a bounded amount each turn.
            QCoreApplication::processEvents();
            QVERIFY(doc->blockCount() <= CChatView::TurnRows);
        }
        auto numberOf = [](const QTextBlock& b) {
            return b.text().section(QLatin1Char('\t'), 1).section(' ', 0, 0).toInt();
        };
        QTRY_COMPARE(numberOf(doc->lastBlock()), lines - 1);
        QVERIFY(doc->blockCount() <= CChatLogView::MaxLines);
        QVERIFY(doc->characterCount() <= CChatLogView::MaxChars);
        QVERIFY(doc->blockCount() < lines);
        // The newest lines, one after the other, none missing.
        int expected = lines - doc->blockCount();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) QCOMPARE(numberOf(b), expected++);
    }

    void aReaderWhoScrolledUpKeepsHisPlaceWhenOldLinesGo()
    {
        LoggingView shown(t->windows());
        CChatView& view = shown.view;
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto add = [&view](int from, int to) {
            for (int i = from; i < to; ++i) {
                view.AddLine(QStringLiteral("Ann"), QString::number(i), 0);
                if (i % 400 == 0) QCoreApplication::processEvents();
            }
        };
        add(0, CChatLogView::MaxLines);
        QTextDocument* doc = view.transcript()->document();
        QTRY_COMPARE(doc->lastBlock().text(), QStringLiteral("Ann:\t%1").arg(CChatLogView::MaxLines - 1));
        QScrollBar* bar = view.transcript()->verticalScrollBar();
        bar->setValue(bar->maximum() * 3 / 4);
        QCoreApplication::processEvents();
        const QString reading = view.transcript()->cursorForPosition(QPoint(4, 4)).block().text();
        add(CChatLogView::MaxLines, CChatLogView::MaxLines + 2000);
        QTRY_COMPARE(doc->lastBlock().text(), QStringLiteral("Ann:\t%1").arg(CChatLogView::MaxLines + 1999));
        QVERIFY(doc->firstBlock().text() != QStringLiteral("Ann:\t0"));
        QCOMPARE(view.transcript()->cursorForPosition(QPoint(4, 4)).block().text(), reading);
    }

    void splitBarDrop_data()
    {
        // The view is 400 high: 394 pixels share the split.
        QTest::addColumn<int>("dropY");
        QTest::addColumn<float>("split");
        QTest::newRow("above the view") << -20 << 0.05f;
        QTest::newRow("below the view") << 430 << 0.95f;
        // A drop at row y gives y / 394, so 197 gives exactly 0.5. Results are held between 0.05
        // and 0.95: row 399 would give more than 1 and becomes 0.95.
        QTest::newRow("the middle") << 197 << 0.5f;
        QTest::newRow("a quarter") << 98 << 98.0f / 394.0f;
        QTest::newRow("the last pixel row: the entry pane keeps its room") << 399 << 0.95f;
        QTest::newRow("the top row: the transcript keeps its room") << 0 << 0.05f;
    }
    void splitBarDrop()
    {
        QFETCH(int, dropY);
        QFETCH(float, split);
        CChatView view(t->windows());
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The bar's centre lies at the truncated product, and the bar takes three pixels on either
        // side. With a split of 0.5 the centre is 197, the transcript is 194 high, and the entry
        // starts at 200 and is 200 high.
        const int d = static_cast<int>(394 * CChatView::DefaultSplit);
        QCOMPARE(view.transcript()->geometry(), QRect(0, 0, 300, d - 3));
        QCOMPARE(view.entry()->geometry(), QRect(0, d + 3, 300, 400 - d - 3));
        // A press beside the bar starts nothing.
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(150, d - 3));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(150, dropY));
        QCOMPARE(view.split(), CChatView::DefaultSplit);

        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(150, d));
        QTest::mouseMove(&view, QPoint(150, dropY));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(150, dropY));
        QCOMPARE(view.split(), split);
        const int nd = static_cast<int>(394 * split);
        QCOMPARE(view.transcript()->geometry(), QRect(0, 0, 300, nd - 3));
        QCOMPARE(view.entry()->geometry(), QRect(0, nd + 3, 300, 400 - nd - 3));
        // Even at the limits both panes stay visible: 0.05 truncates to 19 and leaves the
        // transcript 16 rows, while 0.95 truncates to 374 and leaves the entry 23.
        QVERIFY(view.transcript()->height() > 0 && view.entry()->height() > 0);
    }

    void splitIsKeptInTheSetting_data()
    {
        QTest::addColumn<QByteArray>("stored");  // null: not set
        QTest::addColumn<float>("split");
        QTest::newRow("not set") << QByteArray() << 0.9f;
        // QByteArray("") is empty but not null, so this row does write a value, unlike the one
        // before it. Both must end at the default.
        QTest::newRow("empty") << QByteArray("") << 0.9f;
        QTest::newRow("a third") << floatBytes(0.33f) << 0.33f;
        // The first four bytes are taken as the float and the rest is ignored.
        QTest::newRow("longer than a float") << floatBytes(0.6f) + "xyz" << 0.6f;
        QTest::newRow("damaged: too big") << floatBytes(7.5f) << 0.95f;
        QTest::newRow("damaged: negative") << floatBytes(-1.0f) << 0.05f;
        // NaN has no nearest limit, so it goes to the default, while the two rows above are
        // brought to the limit they overstep.
        QTest::newRow("damaged: not a number") << floatBytes(std::numeric_limits<float>::quiet_NaN()) << 0.9f;
    }
    void splitIsKeptInTheSetting()
    {
        QFETCH(QByteArray, stored);
        QFETCH(float, split);
        if (!stored.isNull()) t->settings().writeBytes(Keys::SplitAmount2, stored);
        {
            CChatView view(t->windows());
            QCOMPARE(view.split(), split);
            view.resize(300, 400);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            const int d = static_cast<int>(394 * split);
            QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, d));
            // There is no move in between: the release alone places the bar, and 197 / 394 is 0.5.
            QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(10, 197));
        }
        // Written when the view goes; the next view starts there.
        QCOMPARE(t->settings().readFloat(Keys::SplitAmount2), 0.5f);
        CChatView next(t->windows());
        QCOMPARE(next.split(), 0.5f);
    }

    void fontRefreshKeepsColours()
    {
        CChatView view(t->windows());
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.AddLine(QString(), QStringLiteral("session"), 0);
        // The line break inside the text checks that a message of several lines also keeps its
        // text and colour through the refresh.
        view.AddLine(QStringLiteral("Bob"), QStringLiteral("red\r\nand on"), 255);
        view.AddLine(QStringLiteral("Me"), QStringLiteral("blue"), 0xFF0000);
        QCoreApplication::processEvents();
        QTextDocument* doc = view.transcript()->document();
        const QList<Run> before = runsOf(doc);
        QCOMPARE(doc->defaultFont().pointSizeF(), 8.0);

        t->settings().writeInt(Keys::fontSize, 9);
        t->settings().writeInt(Keys::tabWidth, 1440);
        // A hint the views ignore, then the one that counts.
        t->app.document()->UpdateAllViews(nullptr, Hint::Refresh);
        // The new values are already stored here, yet the font is unchanged: the panes take them
        // up on the ChatFonts hint, not when a setting is written.
        QCOMPARE(doc->defaultFont().pointSizeF(), 8.0);
        t->app.document()->UpdateAllViews(nullptr, Hint::ChatFonts);

        // 24 points, 480 twips, for both panes; tab stops every inch.
        const qreal inch = view.transcript()->logicalDpiX();
        // The casts give both list elements one type, which the braced list needs.
        for (ChatPane* pane : {static_cast<ChatPane*>(view.transcript()), static_cast<ChatPane*>(view.entry())}) {
            // A twip is a twentieth of a point, so 24 points are 480 twips. The tab width of 1440
            // twips is 72 points, or one inch, which is logicalDpiX pixels.
            QCOMPARE(pane->document()->defaultFont().pointSizeF() * 20, 480.0);
            QCOMPARE(pane->tabStopDistance(), inch);
        }
        // Every line keeps its text and colour and is laid out in the new size.
        QTRY_VERIFY(runsOf(doc).last().lineHeight > 2 * before.last().lineHeight);
        const QList<Run> after = runsOf(doc);
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(after[i].text, before[i].text);
            QCOMPARE(after[i].colour, before[i].colour);
            // The size has to come from the document's default font. A size held in the text's own
            // format would override that font, and the line would keep its old size through a
            // refresh.
            QVERIFY(after[i].onlyColour);
            QVERIFY(after[i].lineHeight > 2 * before[i].lineHeight);
        }
        // Lines to come take the new font too, in their own colour.
        view.AddLine(QStringLiteral("Ann"), QStringLiteral("later"), 0x008000);
        QCoreApplication::processEvents();
        QCOMPARE(runsOf(doc).last().colour, QColor(0, 128, 0));
        QVERIFY(runsOf(doc).last().lineHeight > 2 * before.last().lineHeight);
    }

    void groupChatViewInTheMainWindow()
    {
        // The main window as the program builds it.
        t.reset();
        t = std::make_unique<TestApp>();
        QPointer<CMainFrame> frame;
        t->ui.onCreateMainWindow = [&frame, this] {
            frame = new CMainFrame(t->windows());
            frame->show();
            return true;
        };
        CKibbitApp::Options o;
        o.listenAddress = QHostAddress(kAppAddress);
        QVERIFY(t->start(o));
        auto* group = dynamic_cast<CChatView*>(t->app.chat().groupChatView());
        QVERIFY(group);
        QCOMPARE(static_cast<QWidget*>(group), frame->mainView()->groupChatView());
        // The group view's connection is the listening socket itself, which is why closing the
        // view later also ends the listening.
        QCOMPARE(group->GetConnection(), static_cast<CChatSocket*>(t->app.chatListenSocket()));
        // No window of its own to close: the main window stays.
        QVERIFY(!group->CloseFrame());
        QVERIFY(frame->isVisible());
        QVERIFY(t->app.chatListener()->isListening());
        // It follows the chat font settings.
        t->settings().writeInt(Keys::fontSize, 9);
        t->app.document()->UpdateAllViews(nullptr, Hint::ChatFonts);
        QCOMPARE(group->transcript()->document()->defaultFont().pointSizeF(), 24.0);

        // The group view takes the chat port with it.
        frame->closeForExit();
        // The frame is not deleted inside closeForExit() but when the event loop runs, so the
        // checks below must wait for it.
        QTRY_VERIFY(!frame);
        QVERIFY(!t->app.chat().groupChatView());
        // The listener may be gone altogether or still exist without listening; either one means
        // the port was given up.
        QVERIFY(!t->app.chatListener() || !t->app.chatListener()->isListening());
    }
};

QTEST_MAIN(TestChatView)
#include "test_chat_view.moc"
