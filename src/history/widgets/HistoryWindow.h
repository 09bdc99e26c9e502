#pragma once

#include "history/HistoryService.h"
#include "history/widgets/HistorySources.h"

#include <QHash>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The History window: the logged conversations as a list of people, each
// with their conversations by day and time, newest first; the text of the
// one chosen, in the colours of the chat window; and a search box that finds
// a text in every log as it is typed, each line found opening its
// conversation at that line. It only reads the logs, off the UI thread
// (HistoryService); lists are filled as they are looked at, and what it
// shows of a conversation is bounded, so no log can hold the window up.
class CHistoryWindow : public QWidget
{
    Q_OBJECT
public:
    CHistoryWindow(const QString& logsFolder, HistorySources& sources, const QString& productTitle,
                   QWidget* parent = nullptr);
    ~CHistoryWindow() override;

    // Shows the newest conversation with that log's person (label: how to
    // name them when they are not in the open list and have no log).
    void showPerson(const QString& logName, const QString& label);

    QLineEdit* searchBox() const { return m_search; }
    QTreeWidget* logList() const { return m_logs; }
    QTreeWidget* resultList() const { return m_results; }
    QPlainTextEdit* conversationView() const { return m_text; }
    QLabel* heading() const { return m_heading; }
    QLabel* statusLabel() const { return m_status; }
    // The block of the conversation view that holds the line asked for, or -1.
    int focusBlock() const { return m_focusBlock; }
    // The logs as last listed.
    const std::vector<LogFileSummary>& logs() const { return m_logSummaries; }
    // No request of the window is waiting for its answer.
    bool idle() const;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Opening {
        quint64 id = 0;
        QString logName;
        QString heading;
        LogColours colours;
        QString highlight;  // the text found, marked in the line
    };

    void onIndexed(const std::vector<LogFileSummary>& logs);
    void onHits(const std::vector<LogHit>& hits);
    void onSearchFinished(const LogSearchOutcome& outcome);
    void onLoaded(quint64 id, const std::optional<ShownConversation>& conversation);
    void onSearchEdited(const QString& text);
    void onLogItem(QTreeWidgetItem* item);
    void onResultItem(QTreeWidgetItem* item);
    void rebuildLogList(const QStringList& expanded, const QString& chosenLog, qint64 chosenOffset);
    void fillConversations(QTreeWidgetItem* person);
    // Asks for the conversation of the log between begin and end, at focus.
    void open(const QString& logName, qint64 begin, qint64 end, qint64 focus, const QString& heading,
              const QString& highlight);
    void showConversation(const ShownConversation& conversation, const Opening& opening);
    QString personLabel(const QString& logName) const;
    QString conversationLabel(const std::optional<QDateTime>& begins) const;
    LogColours coloursFor(const QString& logName) const;
    const LogFileSummary* summary(const QString& logName) const;
    QTreeWidgetItem* personItem(const QString& logName) const;
    void showStatus(const QString& text);

    HistorySources& m_sources;
    HistoryService m_service;
    QLineEdit* m_search;
    QStackedWidget* m_lists;
    QTreeWidget* m_logs;
    QTreeWidget* m_results;
    QLabel* m_heading;
    QPlainTextEdit* m_text;
    QLabel* m_status;
    std::vector<LogFileSummary> m_logSummaries;
    QHash<QString, size_t> m_logIndex;
    QHash<QString, HistoryPerson> m_people;
    std::vector<LogHit> m_hits;
    Opening m_opening;
    QString m_searched;
    // A person to show once the logs are listed.
    std::optional<std::pair<QString, QString>> m_wantedPerson;
    int m_focusBlock = -1;
    bool m_refreshing = false;
    bool m_searching = false;
};
