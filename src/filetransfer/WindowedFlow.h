#pragma once

// The window of the windowed transfer on each side (docs/file-transfer.md):
// how far the sender may run ahead, when the recipient grants more, and what
// either side must refuse from its peer. Numbers only: the messages are
// WindowedProtocol's, the bytes and the sockets the connection's.
//
// The rules both enforce: 0 <= offset <= limit <= size; the sender starts at
// the requested offset or at 0; it never sends at or past the latest limit
// nor past the size; a limit and a count of received bytes never go down; the
// received count is never more than what was sent.

#include <QtGlobal>

#include <optional>

namespace WindowedFlow {

// How far this program lets a sender run ahead of what it has written: more
// than the bytes in flight of a fast and far link (100 Mbit/s x 150 ms is
// 1.9 MB). The bytes in flight sit on the wire and in the kernels' buffers,
// not in either program.
inline constexpr qint64 Window = 16 * 1024 * 1024;
// A grant (and the sender's progress) each time this much more is written.
inline constexpr qint64 GrantEvery = 1024 * 1024;
// What a sender keeps unwritten in its own socket buffer at most; the rest
// waits in the file until the socket drains.
inline constexpr qint64 WriteAhead = 256 * 1024;

}  // namespace WindowedFlow

// The sender's side: WANT, then FROM, DATA as the window allows, MORE.
class SendWindow
{
public:
    explicit SendWindow(qint64 size);

    // The recipient's WANT: false when it breaks the rules or comes twice.
    bool want(qint64 offset, qint64 limit);
    qint64 wantedOffset() const { return m_wanted; }
    // Where sending starts (the FROM to send): the wanted offset when the
    // recipient's prefix matches this file (or there is none), else 0. Once,
    // after the WANT.
    qint64 start(bool prefixMatches);
    // The most the next DATA may carry now; 0 when the window is used up,
    // the file is all sent, or sending has not started.
    qint64 nextBlock() const;
    // A DATA of n bytes (1 to nextBlock()) went out.
    void sent(qint64 n);
    // The recipient's MORE: false when it breaks the rules.
    bool more(qint64 received, qint64 limit);
    // A DONE is right only once every byte went out.
    bool mayFinish() const { return m_started && m_sent == m_size; }

    qint64 size() const { return m_size; }
    qint64 sentBytes() const { return m_sent; }
    // What the recipient says it has: the sender's progress.
    qint64 received() const { return m_received; }
    qint64 limit() const { return m_limit; }

private:
    const qint64 m_size;
    bool m_wantTaken = false;
    bool m_started = false;
    qint64 m_wanted = 0;
    qint64 m_limit = 0;
    qint64 m_sent = 0;
    qint64 m_received = 0;
};

// The recipient's side: the WANT it sends, then FROM, DATA, MORE when due.
class ReceiveWindow
{
public:
    struct Grant {
        qint64 received;
        qint64 limit;
    };

    // held: the bytes of a partial file it resumes from (0 when none).
    ReceiveWindow(qint64 size, qint64 held, qint64 window = WindowedFlow::Window,
                  qint64 grantEvery = WindowedFlow::GrantEvery);

    // The WANT to send: the offset (held) and the first limit.
    qint64 offset() const { return m_offset; }
    qint64 limit() const { return m_limit; }
    // The sender's FROM: false unless it is the offset or 0, once, first. At
    // 0 the held bytes no longer count (the caller empties its partial file).
    bool from(qint64 start);
    // A DATA of n bytes: false when it comes before FROM, is empty or longer
    // than a block, or passes the limit granted or the size.
    bool data(qint64 n);
    // The MORE to send now, after the bytes taken were written; nothing when
    // none is due (or the file is complete: DONE follows instead).
    std::optional<Grant> grantDue();
    bool complete() const { return m_started && m_received == m_size; }

    qint64 size() const { return m_size; }
    qint64 received() const { return m_received; }
    // Sending started past 0: the user sees where it resumes.
    bool resumed() const { return m_started && m_offset > 0; }

private:
    const qint64 m_size;
    const qint64 m_window;
    const qint64 m_grantEvery;
    qint64 m_offset;
    qint64 m_limit;
    qint64 m_received = 0;
    qint64 m_grantedAt = 0;
    bool m_started = false;
};
