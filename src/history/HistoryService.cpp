#include "history/HistoryService.h"

HistoryService::HistoryService(QString logsFolder, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(logsFolder))
    , m_searchWorker(new QObject)
    , m_readWorker(new QObject)
    , m_index(std::make_unique<LogFolderIndex>(m_folder))
{
    m_searchThread.setObjectName(QStringLiteral("history search"));
    m_readThread.setObjectName(QStringLiteral("history read"));
    m_searchWorker->moveToThread(&m_searchThread);
    m_readWorker->moveToThread(&m_readThread);
    connect(&m_searchThread, &QThread::finished, m_searchWorker, &QObject::deleteLater);
    connect(&m_readThread, &QThread::finished, m_readWorker, &QObject::deleteLater);
    m_searchThread.start(QThread::LowPriority);
    m_readThread.start();
}

HistoryService::~HistoryService()
{
    m_stopping = true;
    m_searchThread.quit();
    m_readThread.quit();
    m_searchThread.wait();
    m_readThread.wait();
}

void HistoryService::refresh()
{
    const quint64 id = ++m_refresh;
    QMetaObject::invokeMethod(m_searchWorker, [this, id] {
        // A later refresh does the same work again.
        if (m_stopping.load() || id != m_refresh.load()) return;
        m_index->refresh([this] { return m_stopping.load(); });
        std::vector<LogFileSummary> logs = m_index->summaries();
        QMetaObject::invokeMethod(this, [this, id, logs = std::move(logs)] {
            if (id == m_refresh.load()) Q_EMIT indexed(logs);
        });
    });
}

void HistoryService::search(const QString& text)
{
    const quint64 id = ++m_search;
    if (text.trimmed().isEmpty()) return;
    QMetaObject::invokeMethod(m_searchWorker, [this, id, text] {
        if (stale(id)) return;
        const LogSearchOutcome outcome = SearchLogs(
            *m_index, text, LogSearchLimits::MaxHits, [this, id] { return stale(id); },
            [this, id](std::vector<LogHit>&& hits) {
                QMetaObject::invokeMethod(this, [this, id, hits = std::move(hits)] {
                    if (id == m_search.load()) Q_EMIT hitsFound(hits);
                });
            },
            [this, id](int percent) {
                QMetaObject::invokeMethod(this, [this, id, percent] {
                    if (id == m_search.load()) Q_EMIT searchProgress(percent);
                });
            });
        if (outcome.cancelled) return;
        QMetaObject::invokeMethod(this, [this, id, outcome] {
            if (id == m_search.load()) Q_EMIT searchFinished(outcome);
        });
    });
}

quint64 HistoryService::load(const QString& path, qint64 begin, qint64 end, qint64 focus)
{
    const quint64 id = ++m_load;
    QMetaObject::invokeMethod(m_readWorker, [this, id, path, begin, end, focus] {
        if (m_stopping.load() || id != m_load.load()) return;
        std::optional<ShownConversation> conversation = ReadConversation(path, begin, end, focus);
        QMetaObject::invokeMethod(this, [this, id, conversation = std::move(conversation)] {
            if (id == m_load.load()) Q_EMIT loaded(id, conversation);
        });
    });
    return id;
}
