#pragma once

// Fakes of the interfaces the base layer declares, for tests of any layer:
// message boxes and the main window, the colour chooser, sounds, the
// keyboard and the clock.
#include "base/platform/Services.h"
#include "base/settings/SettingsStore.h"
#include "base/ui/AppUi.h"
#include "base/ui/Notices.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The next scripted answer; fallback once none is left.
template <typename T>
T TakeAnswer(std::deque<T>& answers, T fallback = T())
{
    if (answers.empty()) return fallback;
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}

struct ScriptedBox {
    QString text, caption;
    unsigned type;
};

// Message boxes that answer from a script, the main window and the status bar.
class ScriptedAppUi : public AppUi
{
public:
    using Box = ScriptedBox;

    int messageBox(QObject* owner, const QString& text, const QString& caption, unsigned type) override;
    bool createMainWindow() override;
    void closeMainWindowForExit() override { ++exitCloses; }
    void raiseMainWindow() override { ++mainWindowRaises; }
    int mainWindowRaises = 0;
    void showStatusText(const QString& text) override { statusTexts << text; }

    // Answers for the next boxes, in order; a box with no scripted answer gets
    // the answer of a dismissed box.
    std::deque<int> boxAnswers;
    QList<Box> boxes;
    QStringList statusTexts;
    // Called for every box before it is answered (e.g. to act "inside" it).
    std::function<void(const Box&)> onBox;

    std::function<bool()> onCreateMainWindow;
    int mainWindowsCreated = 0;
    int exitCloses = 0;
};

// The colour chooser: answers in order (nullopt: cancelled); none left:
// cancelled. colourRequests holds the colour each chooser opened on.
class ScriptedColours : public virtual CommonDialogsUi
{
public:
    std::optional<unsigned> chooseColour(QObject* owner, unsigned initial) override;
    std::deque<std::optional<unsigned>> colourAnswers;
    QList<unsigned> colourRequests;
};

// Remembers which sounds were asked for.
class RecordingSoundPlayer : public SoundPlayer
{
public:
    void play(const QString& path) override;
    void playDefault() override { played << QStringLiteral("<default>"); }
    void beep() override { played << QStringLiteral("<beep>"); }
    // File names (without folder) of the sounds played, "<default>" and "<beep>".
    QStringList played;
};

class FakeKeyboard : public KeyboardState
{
public:
    bool shiftDown() const override { return shift; }
    bool scrollLockOn() const override { return scrollLock; }
    bool shift = false;
    bool scrollLock = false;
};

// A clock the test moves. Worker threads read it while the test moves it on,
// hence the atomic. Once stepped, a worker's pause lasts until the test moves
// the clock past its end (or the worker is stopped), so a worker's schedule
// runs as the test steps it, without real waits.
class FakeClock : public Clock
{
public:
    std::time_t now() const override { return seconds.load(); }
    QDateTime localNow() const override { return local; }
    bool sleepUnlessStopped(const std::atomic<int>& stop, int ms) const override;

    // Before the workers start.
    void setStepped(bool on) { m_stepped = on; }
    bool stepped() const { return m_stepped; }
    // Moves the clock on by ms. Each pause that ends on the way ends in turn,
    // and its worker runs until it pauses again before the clock moves on:
    // when this returns, what the workers do in that time is done. False when
    // a worker did not pause again within a few seconds (it ended).
    bool advance(int ms);
    // Whether workers pause now (waits up to ms for it).
    bool waitForPausedWorkers(int count, int ms = 5000);
    // Milliseconds the clock was moved on by advance().
    qint64 elapsedMs() const;

    std::atomic<std::time_t> seconds{1'700'000'000};
    QDateTime local = QDateTime(QDate(2026, 12, 22), QTime(14, 5, 9));

private:
    bool m_stepped = false;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    qint64 m_elapsedMs = 0;
    // When each paused worker's pause ends.
    mutable std::vector<qint64> m_pausesEnd;
};

// No desktop proxy for the test's sockets (which Qt would also look up on a
// thread of its own for every socket): tests talk to loopback peers only.
void UseNoProxy();
// A loopback address of this test process alone, so test programs that run
// side by side never meet on the program's fixed ports.
QHostAddress TestLoopbackAddress();
// The whole content of a file; empty when it cannot be read.
QByteArray FileBytes(const QString& path);
// A keyring service name private to one test run.
QString TestKeyringService();
// A settings file of the test's own in dir, its secrets under
// TestKeyringService(); and no desktop proxy (UseNoProxy).
std::unique_ptr<SettingsStore> TestSettingsIn(const QTemporaryDir& dir);
