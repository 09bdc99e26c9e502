#include "windows/ChatPanes.h"

#include "app/KibbitApp.h"
#include "app/SettingsKeys.h"
#include "app/SettingsStore.h"
#include "prefs/PreferencesValues.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

namespace {

constexpr int kDefaultTabWidth = 720;  // twips: half an inch
constexpr char kDefaultFace[] = "MS Sans Serif";

const SettingsStore* appSettings()
{
    CKibbitApp* app = CKibbitApp::instance();
    return app ? &app->settings() : nullptr;
}

} // namespace

QString ChatFontFamily(const QString& face)
{
    if (!face.isEmpty() && QFontDatabase::families().contains(face, Qt::CaseInsensitive)) return face;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

qreal TwipsToPixels(int twips, int logicalDpiX)
{
    return static_cast<qreal>(twips) * logicalDpiX / TwipsPerInch;
}

ChatPaneFormat ChatPaneFormatFrom(const SettingsStore* settings, int fallbackSizeIndex, int logicalDpiX)
{
    const QString face = settings ? settings->readText(Keys::fontFace) : QString::fromLatin1(kDefaultFace);
    int size = settings ? settings->readInt(Keys::fontSize, fallbackSizeIndex) : fallbackSizeIndex;
    // A value the sheet never writes (a hand-edited file) must not index past the table.
    if (size < 0 || size >= ChatFontSizeCount) size = fallbackSizeIndex;
    int tabWidth = settings ? settings->readInt(Keys::tabWidth, kDefaultTabWidth) : kDefaultTabWidth;
    if (tabWidth <= 0) tabWidth = kDefaultTabWidth;

    ChatPaneFormat f;
    f.chars.setFontFamilies({ChatFontFamily(face)});
    f.chars.setFontPointSize(ChatFontPoints[size]);
    f.chars.setFontWeight(QFont::Normal);
    QList<QTextOption::Tab> tabs;
    for (int i = 1; i <= ChatPaneSettings::TabStops; ++i) {
        tabs << QTextOption::Tab(TwipsToPixels(i * tabWidth, logicalDpiX), QTextOption::LeftTab);
    }
    f.paragraph.setTabPositions(tabs);
    return f;
}

// ---------------------------------------------------------------- ChatPane

ChatPane::ChatPane(QWidget* parent, int fallbackSizeIndex) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setDefaultFormat(ChatPaneFormatFrom(appSettings(), fallbackSizeIndex, logicalDpiX()));
    QTextCursor all(document());
    all.setBlockFormat(m_format.paragraph);
}

void ChatPane::setDefaultFormat(const ChatPaneFormat& format)
{
    m_format = format;
    QFont font = document()->defaultFont();
    font.setFamilies(format.chars.fontFamilies().toStringList());
    font.setPointSizeF(format.chars.fontPointSize());
    font.setBold(false);
    document()->setDefaultFont(font);
    QTextOption option = document()->defaultTextOption();
    option.setTabs(format.paragraph.tabPositions());
    document()->setDefaultTextOption(option);
    mergeCurrentCharFormat(format.chars);
}

void ChatPane::refreshFormat(int fallbackSizeIndex)
{
    const ChatPaneFormat format = ChatPaneFormatFrom(appSettings(), fallbackSizeIndex, logicalDpiX());
    // The user's selection and typing position stay: the change goes through
    // a cursor of its own, and it is no step the user could undo.
    const bool undo = document()->isUndoRedoEnabled();
    document()->setUndoRedoEnabled(false);
    QTextCursor all(document());
    all.beginEditBlock();
    all.select(QTextCursor::Document);
    all.mergeCharFormat(format.chars);
    all.mergeBlockFormat(format.paragraph);
    all.endEditBlock();
    document()->setUndoRedoEnabled(undo);
    setDefaultFormat(format);
}

// ---------------------------------------------------------------- transcript

CChatLogView::CChatLogView(QWidget* parent) : ChatPane(parent, ChatPaneSettings::TranscriptFontSizeAtCreation)
{
    setObjectName(QStringLiteral("transcript"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Nothing here is ever undone; an undo history would only grow with every line.
    document()->setUndoRedoEnabled(false);
}

void CChatLogView::appendText(const QString& text, const QColor& colour)
{
    QTextCharFormat format = m_format.chars;
    format.setForeground(colour);
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(text, format);
}

// ---------------------------------------------------------------- entry

CChatEditView::CChatEditView(QWidget* parent) : ChatPane(parent, ChatPaneSettings::EntryFontSizeAtCreation)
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
    // The emptied pane forgets the typing format; the next line starts in the pane's own.
    mergeCurrentCharFormat(m_format.chars);
    Q_EMIT textEntered(text);
}
