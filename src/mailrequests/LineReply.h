#pragma once

#include <QByteArray>

// The terminator scans of a mail server's replies, as pure state machines
// over the bytes received so far. States run 0 to 5; 5 means complete, and a
// scan stops there (the bytes after it are still part of the reply).
//
// One-line reply, starting in state 3:
//   CR -> 4;  LF -> 5 when the state is 4;  any other byte (or a bare LF) -> 3.
//
// Multi-line reply, starting in state 0, complete at CR LF "." CR LF:
//   "." -> 3 when the state is 2, else 0
//   CR  -> 4 when the state is 3, else 1
//   LF  -> 2 when the state is 1, 5 when the state is 4, else 0
//   any other byte -> 0
//
// A reply is the bytes of every segment up to and including the one that
// completes it (so further lines of that segment come with it), and never more
// than its limit (MaxBytes unless the reader names another): a longer one ends
// there, cut.
namespace LineReply {
enum class Mode { Line, MultiLine };
inline constexpr signed char Complete = 5;
inline constexpr qsizetype MaxBytes = 1 << 20;
constexpr signed char InitialState(Mode mode) { return mode == Mode::Line ? 3 : 0; }
// The state after scanning bytes from state (unchanged once complete).
signed char Scan(Mode mode, signed char state, const QByteArray& bytes);

// Collects one reply from the segments as they arrive.
class Assembler
{
public:
    // Starts a reply whose first bytes (possibly none) were already read.
    void start(Mode mode, const QByteArray& alreadyRead = {}, qsizetype maxBytes = MaxBytes);
    // One segment as it came off the network.
    void take(const char* bytes, qsizetype size);
    // The connection closed or failed: the reply is what came.
    void end() { m_state = Complete; }

    bool complete() const { return m_state == Complete; }
    bool cut() const { return m_cut; }
    signed char state() const { return m_state; }
    const QByteArray& bytes() const { return m_collected; }
    // Hands the reply out and forgets it.
    QByteArray takeReply();

private:
    void bound();

    Mode m_mode = Mode::Line;
    signed char m_state = InitialState(Mode::Line);
    bool m_cut = false;
    qsizetype m_maxBytes = MaxBytes;
    QByteArray m_collected;
};
}  // namespace LineReply
