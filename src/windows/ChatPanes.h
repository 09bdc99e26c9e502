#pragma once

#include "base/widgets/ChatFont.h"

#include <QColor>
#include <QFont>
#include <QTextEdit>

#include <vector>

class SettingsStore;

// How both chat panes look, from the chat settings: the face and size (bold
// off) and the tab stops, every tabWidth, that line names and text up in
// columns. Both are the pane's defaults; the text itself carries nothing but
// its colour, so a new format reaches every line at once and the colours stay.
struct ChatPaneFormat {
    QFont font;
    qreal tabStop = 0;  // pixels between tab stops
};

namespace ChatPaneSettings {
// fontSize indexes used while the setting is missing.
inline constexpr int EntryFontSizeAtCreation = 5;       // 12 points
inline constexpr int TranscriptFontSizeAtCreation = 1;  // 8 points
inline constexpr int FontSizeOnRefresh = 1;
}  // namespace ChatPaneSettings

// Tab stops are kept in twips (1/1440 inch); the text layout wants pixels.
qreal TwipsToPixels(int twips, int logicalDpiX);
// The format from fontFace, fontSize (fallbackSizeIndex when missing or out
// of the table) and tabWidth (720 when missing or not positive). No store:
// the built-in values.
ChatPaneFormat ChatPaneFormatFrom(const SettingsStore* settings, int fallbackSizeIndex, int logicalDpiX);

// What both panes share: a rich-text control whose default format comes
// from the chat settings.
class ChatPane : public QTextEdit
{
    Q_OBJECT
public:
    // settings: where the chat font settings are read (null: built-in values).
    ChatPane(const SettingsStore* settings, QWidget* parent, int fallbackSizeIndex);

    // Rebuilds the format from the settings and gives it to all text there
    // is and to the text still to come; colours stay. The text is laid out
    // anew bit by bit, so a long transcript does not hold the program up.
    void refreshFormat(int fallbackSizeIndex);
    const ChatPaneFormat& paneFormat() const { return m_format; }

protected:
    // The font or the tab stops changed (the text is laid out anew).
    virtual void formatChanged() {}

private:
    void setFormat(const ChatPaneFormat& format);

    const SettingsStore* m_settings;
    ChatPaneFormat m_format;
};

// A line as the transcript shows it: the text (without the line break that
// parts it from the line before) and its colour; an invalid colour is the
// palette's text colour, whatever the palette is when it is painted.
struct ChatLine {
    QString text;
    QColor colour;
};

// The transcript: read-only, selectable, filled only by AddLine. Text is
// always inserted as plain text, never interpreted as markup.
//
// What it holds is bounded, whatever a peer sends: the newest MaxLines lines
// (paragraphs) and at most MaxChars characters; older lines are in the log
// only. Of each line it shows at most LineChars characters and LineBreaks
// line breaks, then "...", and a run without a place to break gets one now
// and then (see DisplayText): the layout of one line then costs a few
// milliseconds, where a megabyte without a space would take seconds.
//
// A line's text stands in a column: its rows after the first, and its further
// paragraphs, begin where its first tab ended (a hanging indent), so a long
// line does not run back under the names. The column is the first tab stop
// past the name, at most MaxIndentStops tab stops in.
class CChatLogView : public ChatPane
{
    Q_OBJECT
public:
    static constexpr int MaxLines = 10'000;
    static constexpr qsizetype MaxChars = 1'000'000;
    static constexpr qsizetype LineChars = 32 * 1024;
    static constexpr qsizetype LineBreaks = 1'000;
    static constexpr int MaxIndentStops = 3;

    explicit CChatLogView(const SettingsStore* settings, QWidget* parent = nullptr);
    ~CChatLogView() override;

    // What the transcript shows of a composed line.
    static QString shownText(const QString& line);

    // Appends the text at the end in the colour, without touching the user's
    // selection or laying out the text before it again.
    void appendText(const QString& text, const QColor& colour);
    // Appends the lines in one edit: the new text is laid out, and the
    // transcript told of its new length, once for all of them. Then the
    // oldest lines go while it holds more than the bounds allow.
    void appendLines(const std::vector<ChatLine>& lines);
    // Where the text of a line (name, colon, tab, text) begins in the
    // current font and tab stops; 0 for a line without a tab.
    qreal textColumn(QStringView line) const;

protected:
    // Copying takes the text as it came, without the places to break.
    QMimeData* createMimeDataFromSelection() const override;
    // New font or tab stops: every line's column is placed anew.
    void formatChanged() override;

private:
    void dropOldestLines();
};

// The entry pane: Enter hands the whole text over (textEntered) and empties
// the pane; Enter in an empty pane does nothing. Ctrl+Enter and pasting put
// line breaks into the text, which travel with it.
class CChatEditView : public ChatPane
{
    Q_OBJECT
public:
    explicit CChatEditView(const SettingsStore* settings, QWidget* parent = nullptr);

Q_SIGNALS:
    void textEntered(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
