#include "windows/ChatPanes.h"

#include "base/platform/FreedMemory.h"
#include "base/settings/SettingsKeys.h"
#include "base/settings/SettingsStore.h"
#include "base/text/DisplayText.h"
#include "prefs/PreferencesValues.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <algorithm>
#include <cmath>

qreal TwipsToPixels(int twips, int logicalDpiX) { return static_cast<qreal>(twips) * logicalDpiX / TwipsPerInch; }

ChatPaneFormat ChatPaneFormatFrom(const SettingsStore* settings, int fallbackSizeIndex, int logicalDpiX)
{
    // Without a store, the values a missing setting has.
    const QString face =
        settings ? settings->readText(Keys::fontFace) : QString::fromLatin1(Keys::fontFace.textDefault);
    int size = settings ? settings->readInt(Keys::fontSize, fallbackSizeIndex) : fallbackSizeIndex;
    // A value the sheet never writes (a hand-edited file) must not index past the table.
    if (size < 0 || size >= ChatFontSizeCount) size = fallbackSizeIndex;
    const int defaultTabWidth = Keys::tabWidth.intDefault;
    int tabWidth = settings ? settings->readInt(Keys::tabWidth) : defaultTabWidth;
    if (tabWidth <= 0) tabWidth = defaultTabWidth;

    ChatPaneFormat f;
    f.font.setFamily(ChatFontFamily(face));
    f.font.setPointSizeF(ChatFontPoints[size]);
    f.font.setBold(false);
    f.tabStop = TwipsToPixels(tabWidth, logicalDpiX);
    return f;
}

// ---------------------------------------------------------------- ChatPane

ChatPane::ChatPane(const SettingsStore* settings, QWidget* parent, int fallbackSizeIndex)
    : QTextEdit(parent)
    , m_settings(settings)
{
    setAcceptRichText(false);
    setFormat(ChatPaneFormatFrom(m_settings, fallbackSizeIndex, logicalDpiX()));
}

void ChatPane::setFormat(const ChatPaneFormat& format)
{
    // Every OK on the Preferences sheet comes here; the same format again
    // must not lay a long transcript out anew.
    if (format.font != document()->defaultFont()) {
        // Set on the widget too, so a font the parent or the desktop hands
        // down later does not replace it.
        setFont(format.font);
        document()->setDefaultFont(format.font);
    }
    const bool changed = format.font != m_format.font || format.tabStop != m_format.tabStop;
    if (format.tabStop != tabStopDistance()) setTabStopDistance(format.tabStop);
    m_format = format;
    if (changed) formatChanged();
}

void ChatPane::refreshFormat(int fallbackSizeIndex)
{
    setFormat(ChatPaneFormatFrom(m_settings, fallbackSizeIndex, logicalDpiX()));
}

// ---------------------------------------------------------------- transcript

namespace {

// What a block of the transcript is: the first paragraph of a line, or a
// further paragraph of it (the line held line breaks).
enum BlockKind { LineHead = 1, LineContinued = 2 };

QTextBlockFormat headFormat(qreal column)
{
    QTextBlockFormat f;
    f.setLeftMargin(column);
    f.setTextIndent(-column);
    return f;
}

QTextBlockFormat continuedFormat(qreal column)
{
    QTextBlockFormat f;
    f.setLeftMargin(column);
    return f;
}

void setColour(QTextCharFormat& format, const QColor& colour)
{
    if (colour.isValid()) {
        format.setForeground(colour);
    } else {
        format.clearForeground();
    }
}

}  // namespace

CChatLogView::CChatLogView(const SettingsStore* settings, QWidget* parent)
    : ChatPane(settings, parent, ChatPaneSettings::TranscriptFontSizeAtCreation)
{
    setObjectName(QStringLiteral("transcript"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Nothing here is ever undone; an undo history would only grow with every line.
    document()->setUndoRedoEnabled(false);
}

CChatLogView::~CChatLogView()
{
    // The heap a long conversation held goes back to the system, not only
    // to the C library's free lists.
    if (document()->characterCount() > FreedMemory::LargeTextChars) FreedMemory::largeRelease();
}

QString CChatLogView::shownText(const QString& line)
{
    return DisplayText::BreakLongRuns(DisplayText::Cut(line, LineChars, LineBreaks));
}

void CChatLogView::appendText(const QString& text, const QColor& colour) { appendLines({ChatLine{text, colour}}); }

qreal CChatLogView::textColumn(QStringView line) const
{
    const qsizetype tab = line.indexOf(QLatin1Char('\t'));
    const qreal stop = tabStopDistance();
    if (tab < 0 || stop <= 0) return 0;
    const qreal name =
        QFontMetricsF(document()->defaultFont(), viewport()).horizontalAdvance(line.first(tab).toString());
    // The tab goes to the first stop strictly past the name.
    const qreal stops = std::floor(name / stop) + 1;
    return std::min<qreal>(stops, MaxIndentStops) * stop;
}

void CChatLogView::appendLines(const std::vector<ChatLine>& lines)
{
    if (lines.empty()) return;
    QTextDocument* doc = document();
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    QTextCharFormat format;
    bool first = doc->isEmpty();
    for (const ChatLine& line : lines) {
        setColour(format, line.colour);
        const qreal column = textColumn(line.text);
        if (first) {
            end.setBlockFormat(headFormat(column));
        } else {
            end.insertBlock(headFormat(column), format);
        }
        first = false;
        QTextBlock head = end.block();
        head.setUserState(LineHead);
        end.insertText(line.text, format);
        // Line breaks in the text made further paragraphs, which stand in the column.
        for (QTextBlock b = head.next(); b.isValid(); b = b.next()) {
            QTextCursor(b).setBlockFormat(continuedFormat(column));
            b.setUserState(LineContinued);
        }
    }
    end.endEditBlock();
    dropOldestLines();
}

void CChatLogView::formatChanged()
{
    QTextDocument* doc = document();
    if (doc->isEmpty()) return;
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    qreal column = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.userState() == LineHead) column = textColumn(b.text());
        const QTextBlockFormat wanted = b.userState() == LineContinued ? continuedFormat(column) : headFormat(column);
        if (b.blockFormat().leftMargin() == wanted.leftMargin()
            && b.blockFormat().textIndent() == wanted.textIndent()) {
            continue;
        }
        cursor.setPosition(b.position());
        cursor.setBlockFormat(wanted);
    }
    cursor.endEditBlock();
}

void CChatLogView::dropOldestLines()
{
    QTextDocument* doc = document();
    if (doc->blockCount() <= MaxLines && doc->characterCount() <= MaxChars) return;
    // Down to nine tenths of the bounds, so that the cost of removing (the
    // blocks after the cut are placed anew) comes once in many lines.
    const int keepLines = MaxLines - MaxLines / 10;
    const qsizetype keepChars = MaxChars - MaxChars / 10;
    QTextBlock first = doc->findBlockByNumber(std::max(0, doc->blockCount() - keepLines));
    const qsizetype end = doc->characterCount();
    while (first.isValid() && first.next().isValid() && end - first.position() > keepChars) first = first.next();
    if (first.position() == 0) {
        // One line beyond the bounds: its shown copy is cut already, so it
        // stays as the only line.
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const int removedHeight =
        qRound(layout->blockBoundingRect(first).top() - layout->blockBoundingRect(doc->begin()).top());
    const int value = bar->value();
    QTextCursor cut(doc);
    cut.setPosition(first.position(), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    // A reader who scrolled up keeps the lines in view where they were.
    if (!atEnd) bar->setValue(value - removedHeight);
}

QMimeData* CChatLogView::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    data->setText(DisplayText::WithoutBreakOpportunities(textCursor().selection().toPlainText()));
    return data;
}

// ---------------------------------------------------------------- entry

CChatEditView::CChatEditView(const SettingsStore* settings, QWidget* parent)
    : ChatPane(settings, parent, ChatPaneSettings::EntryFontSizeAtCreation)
{
    setObjectName(QStringLiteral("entry"));
}

void CChatEditView::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || (event->modifiers() & Qt::ControlModifier)) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    if (document()->isEmpty()) return;
    const QString text = toPlainText();
    // Emptied as an edit of its own, so Undo brings the text back.
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.removeSelectedText();
    Q_EMIT textEntered(text);
}
