#pragma once

#include "history/ConversationReader.h"
#include "history/LogIndex.h"
#include "history/LogSearch.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

// The conversation history of a Logs folder, read off the UI thread: the
// logs and their conversations, a search across all of them, one
// conversation to show. Every request runs on a thread of the service's
// own (conversations on a second one, so one opens while a long search
// runs); only the answer to the latest request of each kind is told, on the
// thread the service lives on. A new search stops the one going on.
class HistoryService : public QObject
{
    Q_OBJECT
public:
    explicit HistoryService(QString logsFolder, QObject* parent = nullptr);
    // Stops what runs and waits for the threads.
    ~HistoryService() override;

    // Lists the folder and reads what its logs gained: indexed.
    void refresh();
    // Looks for the text in every log: hitsFound for each log with hits
    // (the one changed last first), searchProgress, then searchFinished.
    // Empty text (or spaces): only stops the search going on.
    void search(const QString& text);
    // Reads the part of the log at path between begin and end around focus
    // (ReadConversation): loaded, with the id this returns.
    quint64 load(const QString& path, qint64 begin, qint64 end, qint64 focus);

    const QString& logsFolder() const { return m_folder; }

Q_SIGNALS:
    void indexed(const std::vector<LogFileSummary>& logs);
    void hitsFound(const std::vector<LogHit>& hits);
    void searchProgress(int percent);
    void searchFinished(const LogSearchOutcome& outcome);
    // conversation is empty when the log could not be read.
    void loaded(quint64 id, const std::optional<ShownConversation>& conversation);

private:
    bool stale(quint64 search) const { return m_stopping.load() || search != m_search.load(); }

    const QString m_folder;
    QThread m_searchThread;
    QThread m_readThread;
    // Contexts that run the requests on the threads.
    QObject* m_searchWorker;
    QObject* m_readWorker;
    // Used on the search thread only.
    std::unique_ptr<LogFolderIndex> m_index;
    std::atomic<bool> m_stopping{false};
    std::atomic<quint64> m_search{0};
    std::atomic<quint64> m_load{0};
    std::atomic<quint64> m_refresh{0};
};
