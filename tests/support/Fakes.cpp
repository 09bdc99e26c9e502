#include "Fakes.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QUuid>

#include <algorithm>
#include <chrono>

int ScriptedAppUi::messageBox(QObject* owner, const QString& text, const QString& caption, unsigned type)
{
    Box box{text, caption, type};
    boxes << box;
    if (onBox) onBox(box);
    if (!boxAnswers.empty()) return TakeAnswer(boxAnswers);
    return AppUi::messageBox(owner, text, caption, type);
}

bool ScriptedAppUi::createMainWindow()
{
    ++mainWindowsCreated;
    return onCreateMainWindow ? onCreateMainWindow() : true;
}

std::optional<unsigned> ScriptedColours::chooseColour(QObject*, unsigned initial)
{
    colourRequests << initial;
    return TakeAnswer(colourAnswers, std::optional<unsigned>());
}

void RecordingSoundPlayer::play(const QString& path) { played << QFileInfo(path).fileName(); }

bool FakeClock::sleepUnlessStopped(const std::atomic<int>& stop, int ms) const
{
    if (!m_stepped) return Clock::sleepUnlessStopped(stop, ms);
    if (ms <= 0) return stop.load() == 1;
    std::unique_lock lock(m_mutex);
    const qint64 end = m_elapsedMs + ms;
    m_pausesEnd.push_back(end);
    m_changed.notify_all();
    // The stop flag is written without this lock: looked at every few ms.
    while (m_elapsedMs < end && stop.load() != 1) m_changed.wait_for(lock, std::chrono::milliseconds(5));
    m_pausesEnd.erase(std::find(m_pausesEnd.begin(), m_pausesEnd.end(), end));
    m_changed.notify_all();
    return stop.load() == 1;
}

bool FakeClock::advance(int ms)
{
    std::unique_lock lock(m_mutex);
    const qint64 target = m_elapsedMs + ms;
    const auto moveTo = [this](qint64 to) {
        seconds += static_cast<std::time_t>(to / 1000 - m_elapsedMs / 1000);
        m_elapsedMs = to;
    };
    while (true) {
        const auto next = std::min_element(m_pausesEnd.begin(), m_pausesEnd.end());
        if (next == m_pausesEnd.end() || *next > target) break;
        const size_t paused = m_pausesEnd.size();
        moveTo(std::max(*next, m_elapsedMs));
        m_changed.notify_all();
        // Every worker whose pause ended runs until it pauses again.
        const bool again = m_changed.wait_for(lock, std::chrono::seconds(5), [&] {
            return m_pausesEnd.size() == paused
                   && std::none_of(m_pausesEnd.begin(), m_pausesEnd.end(), [&](qint64 e) { return e <= m_elapsedMs; });
        });
        if (!again) {
            moveTo(target);
            return false;
        }
    }
    moveTo(target);
    return true;
}

bool FakeClock::waitForPausedWorkers(int count, int ms)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                              [&] { return m_pausesEnd.size() >= static_cast<size_t>(count); });
}

qint64 FakeClock::elapsedMs() const
{
    std::lock_guard lock(m_mutex);
    return m_elapsedMs;
}

void UseNoProxy() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

QHostAddress TestLoopbackAddress()
{
    const auto pid = static_cast<quint32>(QCoreApplication::applicationPid());
    const quint32 a =
        (127u << 24) | ((1u + (pid >> 16) % 250u) << 16) | (((pid >> 8) & 0xFFu) << 8) | (1u + (pid & 0xFFu) % 254u);
    return QHostAddress(a);
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString TestKeyringService()
{
    static const QString name =
        QStringLiteral("Parlino-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    return name;
}

std::unique_ptr<SettingsStore> TestSettingsIn(const QTemporaryDir& dir)
{
    UseNoProxy();
    return SettingsStore::onFile(dir.filePath(QStringLiteral("settings.ini")), TestKeyringService());
}
