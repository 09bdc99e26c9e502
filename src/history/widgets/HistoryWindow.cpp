#include "history/widgets/HistoryWindow.h"

#include "base/widgets/ColorRef.h"
#include "chat/ChatTexts.h"
#include "history/HistoryTexts.h"
#include "history/widgets/HistorySources.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

enum Role {
    LogNameRole = Qt::UserRole,
    ConversationRole,  // index in the log; -1 for a person
    HitRole,           // index in the hits
};

// Results newest first; lines of one conversation in their order.
class HitItem : public QTreeWidgetItem
{
public:
    HitItem(const LogHit& hit, size_t index)
        : m_begins(hit.begins.value_or(QDateTime()))
        , m_offset(hit.lineOffset)
        , m_logName(hit.stem)
    {
        setData(0, HitRole, qulonglong(index));
    }
    bool operator<(const QTreeWidgetItem& other) const override
    {
        const auto& o = static_cast<const HitItem&>(other);
        // The view sorts descending: the greater is shown first.
        if (m_begins != o.m_begins) return m_begins < o.m_begins;
        if (m_logName != o.m_logName) return m_logName > o.m_logName;
        return m_offset > o.m_offset;
    }

private:
    QDateTime m_begins;
    qint64 m_offset;
    QString m_logName;
};

// A line of a conversation as the chat window composed it.
QString composed(const LogLine& line)
{
    switch (line.kind) {
    case LogLineKind::Spoken:
        return line.name + QStringLiteral(":\t") + line.text;
    case LogLineKind::Program:
        return QLatin1Char('\t') + line.text;
    default:
        return line.text;
    }
}

}  // namespace

CHistoryWindow::CHistoryWindow(const QString& logsFolder, HistorySources& sources, const QString& productTitle,
                               QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_sources(sources)
    , m_service(logsFolder)
    , m_search(new QLineEdit)
    , m_lists(new QStackedWidget)
    , m_logs(new QTreeWidget)
    , m_results(new QTreeWidget)
    , m_heading(new QLabel)
    , m_text(new QPlainTextEdit)
    , m_status(new QLabel)
{
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(HistoryText::WindowTitle.arg(productTitle));
    resize(860, 560);

    m_search->setObjectName(QStringLiteral("historySearch"));
    m_search->setPlaceholderText(HistoryText::SearchPlaceholder);
    m_search->setClearButtonEnabled(true);

    m_logs->setObjectName(QStringLiteral("historyLogs"));
    m_logs->setHeaderHidden(true);
    m_logs->setUniformRowHeights(true);
    m_results->setObjectName(QStringLiteral("historyResults"));
    m_results->setHeaderLabels({HistoryText::WhenColumn, HistoryText::PersonColumn, HistoryText::LineColumn});
    m_results->setRootIsDecorated(false);
    m_results->setUniformRowHeights(true);
    m_results->setSortingEnabled(true);
    m_results->sortByColumn(0, Qt::DescendingOrder);
    m_results->header()->setSortIndicatorShown(false);
    m_results->header()->setSectionsClickable(false);
    m_lists->addWidget(m_logs);
    m_lists->addWidget(m_results);

    m_heading->setObjectName(QStringLiteral("historyHeading"));
    m_heading->setTextFormat(Qt::PlainText);  // names come from peers
    // A long name is cut by the window's width instead of widening it.
    m_heading->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_text->setObjectName(QStringLiteral("historyText"));
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFont(m_sources.chatFont());
    m_text->setTabStopDistance(m_sources.tabStop());
    m_text->document()->setUndoRedoEnabled(false);
    m_status->setObjectName(QStringLiteral("historyStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(m_heading);
    rightLayout->addWidget(m_text, 1);
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(m_lists);
    split->addWidget(right);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    split->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_search);
    layout->addWidget(split, 1);
    layout->addWidget(m_status);

    connect(&m_service, &HistoryService::indexed, this, &CHistoryWindow::onIndexed);
    connect(&m_service, &HistoryService::hitsFound, this, &CHistoryWindow::onHits);
    connect(&m_service, &HistoryService::searchProgress, this,
            [this](int percent) { showStatus(HistoryText::Searching.arg(percent)); });
    connect(&m_service, &HistoryService::searchFinished, this, &CHistoryWindow::onSearchFinished);
    connect(&m_service, &HistoryService::loaded, this, &CHistoryWindow::onLoaded);
    connect(m_search, &QLineEdit::textChanged, this, &CHistoryWindow::onSearchEdited);
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        if (m_results->topLevelItemCount() == 0) return;
        m_results->setFocus();
        m_results->setCurrentItem(m_results->topLevelItem(0));
    });
    connect(m_logs, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { onLogItem(item); });
    connect(m_logs, &QTreeWidget::itemExpanded, this, &CHistoryWindow::fillConversations);
    connect(m_results, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { onResultItem(item); });
    connect(m_results, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { onResultItem(item); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        m_search->setFocus();
        m_search->selectAll();
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (!m_search->text().isEmpty()) {
            m_search->clear();
        } else {
            close();
        }
    });
}

CHistoryWindow::~CHistoryWindow() = default;

bool CHistoryWindow::idle() const { return !m_refreshing && !m_searching && m_opening.id == 0; }

void CHistoryWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_refreshing = true;
    m_service.refresh();
}

void CHistoryWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Back to the window: what was logged meanwhile shows.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_refreshing) {
        m_refreshing = true;
        m_service.refresh();
    }
}

void CHistoryWindow::showStatus(const QString& text) { m_status->setText(text); }

// ---------------------------------------------------------------- the logs

QString CHistoryWindow::personLabel(const QString& logName) const
{
    if (logName == ChatText::GroupLogName) return HistoryText::GroupChat;
    const auto it = m_people.constFind(logName);
    return it != m_people.constEnd() ? it->label : logName;
}

QString CHistoryWindow::conversationLabel(const std::optional<QDateTime>& begins) const
{
    return begins ? QLocale().toString(*begins, QLocale::ShortFormat) : HistoryText::Undated;
}

LogColours CHistoryWindow::coloursFor(const QString& logName) const
{
    LogColours colours = m_sources.ownColours();
    const auto it = m_people.constFind(logName);
    colours.peer = it != m_people.constEnd() ? it->colour : 0;
    return colours;
}

const LogFileSummary* CHistoryWindow::summary(const QString& logName) const
{
    const auto it = m_logIndex.constFind(logName);
    return it != m_logIndex.constEnd() ? &m_logSummaries[*it] : nullptr;
}

QTreeWidgetItem* CHistoryWindow::personItem(const QString& logName) const
{
    for (int i = 0; i < m_logs->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_logs->topLevelItem(i);
        if (item->data(0, LogNameRole).toString() == logName) return item;
    }
    return nullptr;
}

void CHistoryWindow::onIndexed(const std::vector<LogFileSummary>& logs)
{
    m_refreshing = false;
    QHash<QString, HistoryPerson> people;
    for (HistoryPerson& p : m_sources.people()) {
        // The first of several people with one log name names it.
        if (!people.contains(p.logName)) people.insert(p.logName, std::move(p));
    }
    // Nothing new to list (the window was only looked at again): the list
    // stays as the user left it.
    const bool sameLogs = std::equal(logs.begin(), logs.end(), m_logSummaries.begin(), m_logSummaries.end(),
                                     [](const LogFileSummary& a, const LogFileSummary& b) {
                                         return a.stem == b.stem && a.conversations.size() == b.conversations.size()
                                                && (a.conversations.empty()
                                                    || a.conversations.back().offset == b.conversations.back().offset);
                                     });
    const bool unchanged = sameLogs && people == m_people && m_logs->topLevelItemCount() > 0;
    m_people = std::move(people);
    // What was chosen stays chosen.
    QString chosenLog;
    qint64 chosenOffset = -1;
    if (QTreeWidgetItem* current = m_logs->currentItem()) {
        chosenLog = current->data(0, LogNameRole).toString();
        const int c = current->data(0, ConversationRole).toInt();
        if (const LogFileSummary* s = summary(chosenLog); s && c >= 0 && size_t(c) < s->conversations.size()) {
            chosenOffset = s->conversations[size_t(c)].offset;
        }
    }
    QStringList expanded;
    for (int i = 0; i < m_logs->topLevelItemCount(); ++i) {
        if (m_logs->topLevelItem(i)->isExpanded()) expanded << m_logs->topLevelItem(i)->data(0, LogNameRole).toString();
    }

    m_logSummaries = logs;
    m_logIndex.clear();
    for (size_t i = 0; i < m_logSummaries.size(); ++i) m_logIndex.insert(m_logSummaries[i].stem, i);

    if (!unchanged) {
        const int scrolled = m_logs->verticalScrollBar()->value();
        rebuildLogList(expanded, chosenLog, chosenOffset);
        m_logs->verticalScrollBar()->setValue(scrolled);
    }
    if (m_logs->topLevelItemCount() == 0) {
        showStatus(m_sources.loggingOn() ? HistoryText::NoLogs : HistoryText::LoggingOff);
    } else if (m_search->text().trimmed().isEmpty() && !m_sources.loggingOn()) {
        showStatus(HistoryText::LoggingOff);
    }
    if (m_wantedPerson) {
        const auto [logName, label] = *m_wantedPerson;
        m_wantedPerson.reset();
        showPerson(logName, label);
    }
}

void CHistoryWindow::rebuildLogList(const QStringList& expanded, const QString& chosenLog, qint64 chosenOffset)
{
    // Rebuilt without reading the chosen conversation again.
    const QSignalBlocker quiet(m_logs);
    m_logs->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(m_logSummaries.size()));
    for (const LogFileSummary& s : m_logSummaries) {
        if (s.conversations.empty()) continue;
        auto* item = new QTreeWidgetItem({personLabel(s.stem)});
        item->setData(0, LogNameRole, s.stem);
        item->setData(0, ConversationRole, -1);
        item->setToolTip(0, s.stem);
        // Its conversations are listed when it is opened.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        items << item;
    }
    m_logs->addTopLevelItems(items);
    for (QTreeWidgetItem* item : items) {
        if (expanded.contains(item->data(0, LogNameRole).toString())) {
            fillConversations(item);
            item->setExpanded(true);
        }
    }
    if (QTreeWidgetItem* person = chosenLog.isEmpty() ? nullptr : personItem(chosenLog)) {
        QTreeWidgetItem* chosen = person;
        if (chosenOffset >= 0) {
            fillConversations(person);
            for (int i = 0; i < person->childCount(); ++i) {
                const int c = person->child(i)->data(0, ConversationRole).toInt();
                if (summary(chosenLog)->conversations[size_t(c)].offset == chosenOffset) chosen = person->child(i);
            }
        }
        m_logs->setCurrentItem(chosen);
    }
}

void CHistoryWindow::fillConversations(QTreeWidgetItem* person)
{
    if (!person || person->parent() || person->childCount() > 0) return;
    const LogFileSummary* s = summary(person->data(0, LogNameRole).toString());
    if (!s) return;
    QList<QTreeWidgetItem*> children;
    children.reserve(qsizetype(s->conversations.size()));
    for (size_t i = s->conversations.size(); i-- > 0;) {
        auto* child = new QTreeWidgetItem({conversationLabel(s->conversations[i].begins)});
        child->setData(0, LogNameRole, s->stem);
        child->setData(0, ConversationRole, int(i));
        children << child;
    }
    person->addChildren(children);
}

void CHistoryWindow::onLogItem(QTreeWidgetItem* item)
{
    if (!item) return;
    const QString logName = item->data(0, LogNameRole).toString();
    const LogFileSummary* s = summary(logName);
    if (!s || s->conversations.empty()) return;
    int c = item->data(0, ConversationRole).toInt();
    // A person: the newest conversation.
    if (c < 0 || size_t(c) >= s->conversations.size()) c = int(s->conversations.size()) - 1;
    const qint64 begin = s->conversations[size_t(c)].offset;
    // The last one reaches to the end of the file, however far it has grown.
    const qint64 end = size_t(c) + 1 < s->conversations.size() ? s->conversations[size_t(c) + 1].offset
                                                               : std::numeric_limits<qint64>::max();
    open(logName, begin, end, begin,
         personLabel(logName) + QStringLiteral(", ") + conversationLabel(s->conversations[size_t(c)].begins),
         QString());
}

void CHistoryWindow::showPerson(const QString& logName, const QString& label)
{
    if (!m_search->text().isEmpty()) m_search->clear();
    if (m_refreshing || m_logSummaries.empty()) {
        // Once the logs are listed.
        m_wantedPerson = std::make_pair(logName, label);
        if (!m_refreshing) {
            m_refreshing = true;
            m_service.refresh();
        }
        return;
    }
    QTreeWidgetItem* person = personItem(logName);
    if (!person) {
        m_logs->setCurrentItem(nullptr);
        m_text->clear();
        m_heading->clear();
        m_focusBlock = -1;
        showStatus(HistoryText::NoPersonLog.arg(m_people.contains(logName) ? m_people.value(logName).label : label));
        return;
    }
    fillConversations(person);
    person->setExpanded(true);
    m_logs->setCurrentItem(person->childCount() > 0 ? person->child(0) : person);
    m_logs->scrollToItem(person);
    showStatus(QString());
}

// ---------------------------------------------------------------- search

void CHistoryWindow::onSearchEdited(const QString& text)
{
    m_hits.clear();
    m_results->clear();
    m_searched = text.trimmed();
    m_service.search(m_searched);
    if (m_searched.isEmpty()) {
        m_searching = false;
        m_lists->setCurrentWidget(m_logs);
        showStatus(QString());
        return;
    }
    m_searching = true;
    m_lists->setCurrentWidget(m_results);
    showStatus(HistoryText::Searching.arg(0));
}

void CHistoryWindow::onHits(const std::vector<LogHit>& hits)
{
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(hits.size()));
    for (const LogHit& hit : hits) {
        auto* item = new HitItem(hit, m_hits.size());
        item->setText(0, conversationLabel(hit.begins));
        item->setText(1, personLabel(hit.stem));
        item->setText(2, hit.snippet);
        item->setToolTip(2, hit.snippet);
        m_hits.push_back(hit);
        items << item;
    }
    m_results->addTopLevelItems(items);
}

void CHistoryWindow::onSearchFinished(const LogSearchOutcome& outcome)
{
    m_searching = false;
    if (outcome.hits == 0) {
        showStatus(HistoryText::NoneFound.arg(m_searched));
    } else if (outcome.capped) {
        showStatus(HistoryText::Capped.arg(QLocale().toString(outcome.hits)));
    } else if (outcome.hits == 1) {
        showStatus(HistoryText::OneFound);
    } else {
        showStatus(HistoryText::ManyFound.arg(QLocale().toString(outcome.hits)));
    }
    m_results->resizeColumnToContents(0);
    m_results->resizeColumnToContents(1);
}

void CHistoryWindow::onResultItem(QTreeWidgetItem* item)
{
    if (!item) return;
    const size_t index = item->data(0, HitRole).toULongLong();
    if (index >= m_hits.size()) return;
    const LogHit& hit = m_hits[index];
    // The conversation as the search saw the log; the newest one as far as
    // the log has grown since.
    const qint64 end = hit.lastConversation ? std::numeric_limits<qint64>::max() : hit.conversationEnd;
    open(hit.stem, hit.conversationBegin, end, hit.lineOffset,
         personLabel(hit.stem) + QStringLiteral(", ") + conversationLabel(hit.begins), m_searched);
}

// ---------------------------------------------------------------- one conversation

void CHistoryWindow::open(const QString& logName, qint64 begin, qint64 end, qint64 focus, const QString& heading,
                          const QString& highlight)
{
    const QString path = m_service.logsFolder() + QLatin1Char('/') + logName + ChatText::LogExtension;
    m_opening = Opening{m_service.load(path, begin, end, focus), logName, heading, coloursFor(logName), highlight};
}

void CHistoryWindow::onLoaded(quint64 id, const std::optional<ShownConversation>& conversation)
{
    if (id != m_opening.id) return;
    const Opening opening = m_opening;
    m_opening = Opening{};
    if (!conversation) {
        m_text->clear();
        m_focusBlock = -1;
        showStatus(HistoryText::Unreadable.arg(opening.logName + ChatText::LogExtension));
        return;
    }
    showConversation(*conversation, opening);
}

void CHistoryWindow::showConversation(const ShownConversation& conversation, const Opening& opening)
{
    m_heading->setText(opening.heading);
    m_heading->setToolTip(opening.heading);
    m_text->setFont(m_sources.chatFont());
    m_text->setTabStopDistance(m_sources.tabStop());
    m_text->clear();
    QTextDocument* document = m_text->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    bool first = true;
    auto nextBlock = [&cursor, &first] {
        if (!first) cursor.insertBlock();
        first = false;
    };
    QTextCharFormat note;
    note.setForeground(palette().color(QPalette::PlaceholderText));
    note.setFontItalic(true);
    if (conversation.cutBefore) {
        nextBlock();
        cursor.insertText(HistoryText::CutBefore, note);
    }
    QTextCharFormat format;
    unsigned colour = 0;
    int focusBlock = -1;
    for (size_t i = 0; i < conversation.lines.size(); ++i) {
        const LogLine& line = conversation.lines[i].line;
        colour = LogLineColour(line, opening.colours, colour);
        format.setForeground(ColorFromRef(colour));
        format.setFontWeight(line.kind == LogLineKind::Header ? QFont::Bold : QFont::Normal);
        nextBlock();
        cursor.insertText(composed(line), format);
        if (int(i) == conversation.focusLine) focusBlock = cursor.blockNumber();
    }
    if (conversation.cutAfter) {
        nextBlock();
        cursor.insertText(HistoryText::CutAfter, note);
    }
    cursor.endEditBlock();

    m_focusBlock = focusBlock;
    QList<QTextEdit::ExtraSelection> marks;
    const QTextBlock block = document->findBlockByNumber(focusBlock);
    if (focusBlock >= 0 && block.isValid()) {
        QTextCursor at(block);
        m_text->setTextCursor(at);
        if (!opening.highlight.isEmpty()) {
            QTextEdit::ExtraSelection line;
            line.cursor = at;
            QColor band = palette().color(QPalette::Highlight);
            band.setAlpha(48);
            line.format.setBackground(band);
            line.format.setProperty(QTextFormat::FullWidthSelection, true);
            marks << line;
            const qsizetype found = block.text().indexOf(opening.highlight, 0, Qt::CaseInsensitive);
            if (found >= 0) {
                QTextEdit::ExtraSelection word;
                word.cursor = QTextCursor(block);
                word.cursor.setPosition(block.position() + int(found));
                word.cursor.setPosition(block.position() + int(found + opening.highlight.size()),
                                        QTextCursor::KeepAnchor);
                word.format.setBackground(palette().color(QPalette::Highlight));
                word.format.setForeground(palette().color(QPalette::HighlightedText));
                marks << word;
            }
        }
        m_text->centerCursor();
    }
    m_text->setExtraSelections(marks);
}
