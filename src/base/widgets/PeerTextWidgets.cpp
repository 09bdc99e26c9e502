#include "base/widgets/PeerTextWidgets.h"

#include "base/text/DisplayText.h"
#include "base/widgets/CommandTexts.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

namespace {

QString oneLine(const QString& text)
{
    QString line = text;
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    return line;
}

}  // namespace

// ---------------------------------------------------------------- ElidedLabel

ElidedLabel::ElidedLabel(const QString& text, const char* name, QWidget* parent)
    : QLabel(parent)
    , m_full(text)
    , m_line(oneLine(text))
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (name) setObjectName(QLatin1String(name));
    // Until it is laid out, the whole line: the width it gets decides.
    QLabel::setText(m_line);
    measure();
}

void ElidedLabel::measure()
{
    m_lineWidth = fontMetrics().horizontalAdvance(m_line);
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int widest = fontMetrics().averageCharWidth() * HintChars;
    return QSize(std::min(m_lineWidth, widest) + m.left() + m.right() + 2 * margin(),
                 fontMetrics().height() + m.top() + m.bottom() + 2 * margin());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    const int least = fontMetrics().horizontalAdvance(QStringLiteral("abc\u2026xyz"));
    return QSize(std::min(hint.width(), least), hint.height());
}

void ElidedLabel::elide()
{
    const int room = contentsRect().width() - 2 * margin();
    const QString shown = m_lineWidth <= room ? m_line : fontMetrics().elidedText(m_line, Qt::ElideMiddle, room);
    m_elided = shown != m_line;
    if (shown != text()) QLabel::setText(shown);
    setToolTip(m_elided ? PeerTextToolTip(m_full) : QString());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        measure();
        elide();
    }
}

void ElidedLabel::copyWhole() const { QApplication::clipboard()->setText(m_full); }

void ElidedLabel::keyPressEvent(QKeyEvent* event)
{
    if (m_elided && hasSelectedText() && event->matches(QKeySequence::Copy)) {
        copyWhole();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void ElidedLabel::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_elided) {
        QLabel::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    menu.addAction(CommandText::Label(Cmd::Copy), this, &ElidedLabel::copyWhole);
    menu.exec(event->globalPos());
}

// ---------------------------------------------------------------- PeerTextBox

PeerTextBox::PeerTextBox(const QString& text, QWidget* parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setPlainText(DisplayText::BreakLongRuns(text));
}

QMimeData* PeerTextBox::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    data->setText(DisplayText::WithoutBreakOpportunities(
        textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'))));
    return data;
}

// ---------------------------------------------------------------- helpers

QString PeerTextToolTip(const QString& text)
{
    return QStringLiteral("<qt>%1</qt>").arg(DisplayText::BreakLongRuns(text).toHtmlEscaped());
}
