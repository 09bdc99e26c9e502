#pragma once

#include <QLabel>
#include <QPlainTextEdit>

// Widgets that show what a peer (or a server) sent in a window, so that no
// length of it makes the window wider than the screen or holds the program
// up while it is laid out. Plain text always, never markup.

// A name, an ID, an address or a file name on one line. When it is wider
// than the room it has, its middle gives way to an ellipsis; the whole text
// is then in its tooltip, and copying it (Ctrl+C or the context menu, once
// any of it is selected) takes the whole text. It never asks for more than
// HintChars average characters of width, so a name of thousands of
// characters leaves its dialog as wide as a short one.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    static constexpr int HintChars = 40;

    // name becomes the object name (tests find the label by it).
    explicit ElidedLabel(const QString& text, const char* name = nullptr, QWidget* parent = nullptr);

    const QString& fullText() const { return m_full; }
    bool isElided() const { return m_elided; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void measure();
    void elide();
    void copyWhole() const;

    QString m_full;
    QString m_line;  // on one line: line breaks and other controls as spaces
    int m_lineWidth = 0;
    bool m_elided = false;
};

// A longer text (an alert's) in a read-only box that wraps it and scrolls.
// Runs without a place to break get one now and then, so its layout takes
// a time in proportion to its length; copying takes the text as it came.
class PeerTextBox : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit PeerTextBox(const QString& text, QWidget* parent = nullptr);

protected:
    QMimeData* createMimeDataFromSelection() const override;
};

// The rich text of a tooltip that shows a peer's text whole: escaped, so it
// is never read as markup, and wrapped, also where it has no spaces.
QString PeerTextToolTip(const QString& text);
