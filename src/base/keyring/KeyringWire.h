#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the program and its keyring helper (parlino-keyring) say to each other
// over the helper's stdin and stdout. Each message is one frame: a 32-bit
// big-endian length, then that many bytes of QDataStream fields. A frame
// longer than MaxPayload is refused by either side, so a peer that sends
// garbage cannot make the other hold more than one frame. Secrets travel only
// in these frames, never on a command line, in the environment or on a log.
namespace KeyringWire {

enum class Result : quint8 { Ok, NotFound, Unavailable };

enum class Op : quint8 {
    Read,
    Write,  // an empty value deletes the entry
};

struct Request {
    quint32 id = 0;  // echoed in the reply, so a reply can be matched to its question
    Op op = Op::Read;
    QString service;
    QString key;
    QString value;
};

struct Reply {
    quint32 id = 0;
    Result result = Result::Unavailable;
    QString value;  // the secret read, for Result::Ok on a read
};

// Secrets are a few hundred bytes; the names beside them are short.
inline constexpr qsizetype MaxPayload = 64 * 1024;

QByteArray encode(const Request& request);
QByteArray encode(const Reply& reply);
// Null when the payload is not a whole, well-formed message of its kind.
std::optional<Request> decodeRequest(const QByteArray& payload);
std::optional<Reply> decodeReply(const QByteArray& payload);

// Cuts a byte stream into frame payloads. Drained after each append, it holds
// at most one unfinished frame; a length over the bound is reported as soon as
// it is read, before the bytes it announces come.
class FrameReader
{
public:
    enum class State { NeedMore, Frame, Broken };

    void append(const QByteArray& bytes);
    // The next whole frame's payload (State::Frame), or why there is none.
    State next(QByteArray* payload);
    // The next whole message of that kind (State::Frame); a frame that is not
    // one counts as Broken, as an oversized one does.
    State next(Request* request);
    State next(Reply* reply);
    bool holdsBytes() const { return !m_buffer.isEmpty(); }

private:
    QByteArray m_buffer;
    bool m_broken = false;
};

}  // namespace KeyringWire
