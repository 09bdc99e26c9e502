// The transcript and entry panes: fonts and tab stops from the chat
// settings with their fallbacks, and the entry pane's Enter.
#include "TestSupport.h"

#include "base/settings/SettingsKeys.h"
#include "windows/ChatPanes.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// Where the text after the nth tab of the pane's first line starts, from the
// left edge of the text.
qreal textAfterTab(ChatPane& pane, int n)
{
    // Each search starts one past the previous hit, so pass i finds tab i+1. The line must hold at
    // least n tabs: a failed search gives -1 and the next pass would start over at the front. In
    // "Ann:\tx" the first tab is at index 4, so n = 1 measures at position 5, the x.
    const QTextBlock block = pane.document()->firstBlock();
    int at = -1;
    for (int i = 0; i < n; ++i) at = block.text().indexOf(QLatin1Char('\t'), at + 1);
    QTextCursor c(block);
    c.setPosition(block.position() + at + 1);
    // Subtracting the rectangle at the start of the block cancels the document margin and any
    // horizontal scrolling.
    return pane.cursorRect(c).left() - pane.cursorRect(QTextCursor(block)).left();
}

}  // namespace

class TestChatPanes : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestApp> t;

private Q_SLOTS:
    void init() { t = std::make_unique<TestApp>(); }
    // The panes are locals of the test functions, so they are gone before the settings they point
    // to.
    void cleanup() { t.reset(); }

    void fontSizes_data()
    {
        QTest::addColumn<int>("fontSize");  // -1: not set
        QTest::addColumn<bool>("refresh");
        QTest::addColumn<int>("entryPoints");
        QTest::addColumn<int>("transcriptPoints");
        // The two panes fall back differently: the entry pane is made at 12 points but refreshed
        // to 8, while the transcript gets 8 both times.
        QTest::newRow("not set, at creation") << -1 << false << 12 << 8;
        QTest::newRow("not set, after a refresh") << -1 << true << 8 << 8;
        QTest::newRow("index 9") << 9 << false << 24 << 24;
        QTest::newRow("index 9, refreshed") << 9 << true << 24 << 24;
        QTest::newRow("index 0") << 0 << false << 7 << 7;
        // Index 9 is the last that selects a size; 10 gives the same sizes as a missing setting.
        QTest::newRow("past the table") << 10 << false << 12 << 8;
        // The row uses -5 because -1 means "don't write the key" in this table.
        QTest::newRow("negative") << -5 << true << 8 << 8;
    }
    void fontSizes()
    {
        QFETCH(int, fontSize);
        QFETCH(bool, refresh);
        QFETCH(int, entryPoints);
        QFETCH(int, transcriptPoints);
        // Written before the panes are made, since without a refresh the constructor is their one
        // chance to pick it up.
        if (fontSize != -1) t->settings().writeInt(Keys::fontSize, fontSize);
        CChatEditView entry(&t->settings());
        CChatLogView transcript(&t->settings());
        if (refresh) {
            entry.refreshFormat(ChatPaneSettings::FontSizeOnRefresh);
            transcript.refreshFormat(ChatPaneSettings::FontSizeOnRefresh);
        }
        for (auto [pane, points] : {std::pair<ChatPane*, int>{&entry, entryPoints}, {&transcript, transcriptPoints}}) {
            QCOMPARE(pane->paneFormat().font.pointSizeF(), points);
            QCOMPARE(pane->document()->defaultFont().pointSizeF(), points);
            QVERIFY(!pane->document()->defaultFont().bold());
        }
        // The same size in twentieths of a point: 24 * 20 = 480.
        if (fontSize == 9) QCOMPARE(entry.document()->defaultFont().pointSizeF() * 20, 480.0);
    }

    void fontFace_data()
    {
        const QString desktop = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        const QString present = QFontDatabase::families().value(0);
        QTest::addColumn<QString>("face");  // empty: not set
        QTest::addColumn<QString>("family");
        // Where the font is installed, an unset face would not have to end at the desktop's
        // family, so the row is left out.
        if (!QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"))) {
            QTest::newRow("not set: MS Sans Serif, which this system lacks") << QString() << desktop;
        }
        QTest::newRow("a face nobody has") << "No Such Face 4711" << desktop;
        // On a system without fonts the list is empty and value(0) is an empty string, which the
        // test would take as "not set".
        if (!present.isEmpty()) QTest::newRow("a face this system has") << present << present;
    }
    void fontFace()
    {
        QFETCH(QString, face);
        QFETCH(QString, family);
        if (!face.isEmpty()) t->settings().writeText(Keys::fontFace, face);
        CChatLogView transcript(&t->settings());
        QCOMPARE(transcript.document()->defaultFont().family(), family);
    }

    void tabStops_data()
    {
        QTest::addColumn<int>("tabWidth");  // -1: not set
        QTest::addColumn<double>("inches");
        QTest::newRow("not set: half an inch") << -1 << 0.5;
        // Widths are stored in twips, 1440 to the inch, so 3600 in the next row is 2.5 inches.
        QTest::newRow("one inch") << 1440 << 1.0;
        QTest::newRow("two and a half inches") << 3600 << 2.5;
        // A stored zero has to act like a missing value, giving stops half an inch apart.
        QTest::newRow("zero, from a damaged file") << 0 << 0.5;
    }
    void tabStops()
    {
        QFETCH(int, tabWidth);
        QFETCH(double, inches);
        if (tabWidth != -1) t->settings().writeInt(Keys::tabWidth, tabWidth);
        CChatLogView transcript(&t->settings());
        // The 32nd stop lies up to 80 inches out, far beyond a pane 400 pixels wide. Wrapped, the
        // y would land on a later visual line and its left edge would say nothing about the stop.
        transcript.setLineWrapMode(QTextEdit::NoWrap);
        transcript.resize(400, 200);
        transcript.show();
        const qreal inch = transcript.logicalDpiX();
        // The layout uses them: the text after the first tab starts at the
        // first stop, after the 32nd tab at the 32nd.
        transcript.appendText(QStringLiteral("Ann:\tx") + QString(31, QLatin1Char('\t')) + QStringLiteral("y"),
                              Qt::black);
        // This relies on "Ann:" being narrower than the first stop, as a tab goes to the next stop
        // after the text. At 96 dpi with half-inch stops the x is expected at 48 pixels and the y
        // at 1536.
        QCOMPARE(textAfterTab(transcript, 1), inches * inch);
        QCOMPARE(textAfterTab(transcript, 32), 32 * inches * inch);
    }

    // A long line wraps under its own text, not under the names: the rows
    // after the first, and the paragraphs after a line break in it, begin
    // where the text after the first tab begins; a name past three tab
    // stops is let run, the text then begins at the third. New tab stops
    // and fonts move the column.
    void wrappedLinesHangUnderTheText_data()
    {
        QTest::addColumn<QString>("name");     // with its colon
        QTest::addColumn<bool>("breaks");      // the text holds a line break
        QTest::addColumn<int>("newTabWidth");  // twips set before a refresh; 0: none
        QTest::newRow("a short name") << "Bob:" << false << 0;
        QTest::newRow("no name") << "" << false << 0;
        QTest::newRow("a name past the first stop") << "Bartholomew Smith:" << false << 0;
        QTest::newRow("a name past three stops") << QString(40, QLatin1Char('W')) + ":" << false << 0;
        QTest::newRow("a line break in the text") << "Bob:" << true << 0;
        QTest::newRow("wider tab stops afterwards") << "Bartholomew Smith:" << true << 1440;
        QTest::newRow("narrower tab stops afterwards, now past three") << "Bartholomew Smith:" << false << 360;
    }
    void wrappedLinesHangUnderTheText()
    {
        QFETCH(QString, name);
        QFETCH(bool, breaks);
        QFETCH(int, newTabWidth);
        CChatLogView transcript(&t->settings());
        transcript.resize(260, 400);
        transcript.show();
        QVERIFY(QTest::qWaitForWindowExposed(&transcript));
        QString words;
        for (int i = 0; i < 30; ++i) words += QStringLiteral("word%1 ").arg(i);
        const QString text = breaks ? words + QLatin1Char('\n') + words : words;
        transcript.appendLines({ChatLine{QStringLiteral("Ann:\tfirst"), QColor(Qt::black)},
                                ChatLine{name + QLatin1Char('\t') + text, QColor(Qt::black)}});
        if (newTabWidth) {
            t->settings().writeInt(Keys::tabWidth, newTabWidth);
            transcript.refreshFormat(ChatPaneSettings::FontSizeOnRefresh);
        }
        const qreal stop = transcript.tabStopDistance();
        QTextDocument* doc = transcript.document();
        doc->adjustSize();
        const QTextBlock head = doc->findBlockByNumber(1);
        QTextLayout* layout = head.layout();
        QVERIFY(layout && layout->lineCount() >= 3);
        const int afterTab = int(head.text().indexOf(QLatin1Char('\t'))) + 1;
        const QTextLine first = layout->lineAt(0);
        const qreal column = first.cursorToX(afterTab);
        const qreal hang = std::min(column, 3 * stop);
        for (int i = 1; i < layout->lineCount(); ++i) QCOMPARE(layout->lineAt(i).x(), hang);
        QCOMPARE(first.x(), 0.0);
        if (breaks) {
            const QTextBlock more = head.next();
            QVERIFY(more.isValid() && more.layout()->lineCount() >= 2);
            for (int i = 0; i < more.layout()->lineCount(); ++i) {
                QCOMPARE(more.layout()->lineAt(i).x(), layout->lineAt(1).x());
            }
        }
        // The line before keeps its own column.
        QCOMPARE(doc->firstBlock().layout()->lineAt(0).x(), 0.0);
    }

    void twipsToPixels_data()
    {
        QTest::addColumn<int>("twips");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<double>("pixels");
        QTest::newRow("one inch at 96 dpi") << 1440 << 96 << 96.0;
        QTest::newRow("32 inches at 96 dpi") << 32 * 1440 << 96 << 3072.0;
        QTest::newRow("half an inch at 120 dpi") << 720 << 120 << 60.0;
        // About 66.67 pixels: the result must keep its fraction rather than be rounded to a whole
        // pixel.
        QTest::newRow("a fraction of a pixel") << 1000 << 96 << 1000.0 * 96 / 1440;
    }
    void twipsToPixels()
    {
        QFETCH(int, twips);
        QFETCH(int, dpi);
        QFETCH(double, pixels);
        QCOMPARE(TwipsToPixels(twips, dpi), pixels);
    }

    void enter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("sent");
        const int none = Qt::NoModifier;
        QTest::newRow("empty pane") << ""
                                    << "" << none << int(Qt::Key_Return) << QStringList();
        QTest::newRow("a line") << "hello there"
                                << "" << none << int(Qt::Key_Return) << QStringList{"hello there"};
        QTest::newRow("keypad Enter") << "hi"
                                      << "" << int(Qt::KeypadModifier) << int(Qt::Key_Enter) << QStringList{"hi"};
        QTest::newRow("Shift+Enter sends too")
            << "hi"
            << "" << int(Qt::ShiftModifier) << int(Qt::Key_Return) << QStringList{"hi"};
        QTest::newRow("pasted line breaks travel")
            << ""
            << "first\nsecond" << none << int(Qt::Key_Return) << QStringList{"first\nsecond"};
        QTest::newRow("pasted CR LF is one break")
            << ""
            << "first\r\nsecond" << none << int(Qt::Key_Return) << QStringList{"first\nsecond"};
        // An empty list means that no signal is expected; the text must then stay in the pane.
        QTest::newRow("Ctrl+Enter breaks the line")
            << "ab"
            << "" << int(Qt::ControlModifier) << int(Qt::Key_Return) << QStringList();
    }
    void enter()
    {
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(int, modifiers);
        QFETCH(int, key);
        QFETCH(QStringList, sent);
        CChatEditView entry(&t->settings());
        entry.show();
        // Connected before the first key, so a signal sent too early, while typing or pasting,
        // would be counted as well.
        QSignalSpy spy(&entry, &CChatEditView::textEntered);
        QTest::keyClicks(&entry, typed);
        if (!pasted.isEmpty()) {
            QGuiApplication::clipboard()->setText(pasted);
            entry.paste();
        }
        // Taken after the paste and before Enter. Ctrl+Enter adds a break after "ab", which is why
        // the check below compares the beginning and not the whole text.
        const QString before = entry.toPlainText();
        QTest::keyClick(&entry, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QStringList got;
        for (const QList<QVariant>& args : spy) got << args.at(0).toString();
        QCOMPARE(got, sent);
        if (!sent.isEmpty()) {
            QVERIFY(entry.document()->isEmpty());
            // What is typed next is in the pane's own font: the text carries none of its own.
            QTest::keyClicks(&entry, QStringLiteral("x"));
            // Checked after a character is typed, because a size left on the cursor's format would
            // override the document's default font for new text.
            QVERIFY(!entry.textCursor().charFormat().hasProperty(QTextFormat::FontPointSize));
        } else if (!before.isEmpty()) {
            // Not sent: the text is still there (with its new break).
            QVERIFY(entry.toPlainText().startsWith(before));
        }
    }
};

QTEST_MAIN(TestChatPanes)
#include "test_chat_panes.moc"
