#pragma once

#include "filetransfer/WindowedFlow.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class FileJob;
class QFile;

// The sender's part of a windowed transfer (docs/file-transfer.md): the WANT
// it answers (the recipient's kept bytes checked against its own file on a
// worker thread), the file's bytes as DATA as far as the window and its own
// write-ahead allow, the recipient's grants (its progress) and its DONE.
// The socket's own flow control does the rest: what the socket has not
// handed to the system stays under WindowedFlow::WriteAhead, and the file is
// read only as it drains. UI thread.
class WindowedSend
{
public:
    struct Events {
        // One sealed message to the recipient; false when the socket is gone.
        std::function<bool(QByteArrayView)> send;
        // What the socket holds that the system has not taken yet.
        std::function<qint64()> unwritten;
        // The FROM went out: the bytes go from startedAt() on.
        std::function<void()> started;
        // The file could not be read: the transfer ends (why).
        std::function<void(const QString& why)> failed;
    };

    // How long the check of the recipient's kept bytes may take before the
    // transfer starts from zero instead: half the stall limit.
    static constexpr int CheckMs = 60'000;
    // Bytes sent in one turn of the event loop at most: the windows stay
    // responsive while the system takes all it gets.
    static constexpr qint64 TurnBytes = 1024 * 1024;

    // source: open, read from here; size: what the offer said.
    WindowedSend(QFile& source, qint64 size, Events events, int checkMs = CheckMs);
    ~WindowedSend();
    WindowedSend(const WindowedSend&) = delete;
    WindowedSend& operator=(const WindowedSend&) = delete;

    enum class Step {
        Going,     // taken
        Finished,  // the recipient's DONE, every byte sent
        Invalid,   // the recipient broke the rules
    };
    // One message of the recipient, its WANT first.
    Step take(QByteArrayView message);
    // The socket took bytes: more may go.
    void pump();
    // The connection ends: nothing more is sent or checked.
    void stop();

    // What the recipient has (its last grant): the sender's progress.
    qint64 received() const { return m_window.received(); }
    qint64 startedAt() const { return m_startedAt; }

private:
    void begin(bool prefixMatches);

    QFile& m_source;
    Events m_events;
    const int m_checkMs;
    SendWindow m_window;
    std::unique_ptr<FileJob> m_check;
    QTimer m_again;  // the rest of a turn that was cut short
    QByteArray m_block;
    QByteArray m_wire;
    qint64 m_startedAt = 0;
    bool m_wanted = false;
    bool m_started = false;
    bool m_stopped = false;
    bool m_pumping = false;
};
