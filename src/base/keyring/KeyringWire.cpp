#include "base/keyring/KeyringWire.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace KeyringWire {
namespace {

constexpr qsizetype HeaderSize = 4;
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_0;

template <typename Fill>
QByteArray frame(Fill fill)
{
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(StreamVersion);
        fill(out);
    }
    QByteArray bytes(HeaderSize, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(payload.size()), bytes.data());
    return bytes + payload;
}

template <typename Message, typename Read>
std::optional<Message> parse(const QByteArray& payload, Read read)
{
    QDataStream in(payload);
    in.setVersion(StreamVersion);
    Message m;
    if (!read(in, m) || in.status() != QDataStream::Ok || !in.atEnd()) return std::nullopt;
    return m;
}

}  // namespace

QByteArray encode(const Request& r)
{
    return frame([&](QDataStream& out) { out << r.id << static_cast<quint8>(r.op) << r.service << r.key << r.value; });
}

QByteArray encode(const Reply& r)
{
    return frame([&](QDataStream& out) { out << r.id << static_cast<quint8>(r.result) << r.value; });
}

std::optional<Request> decodeRequest(const QByteArray& payload)
{
    return parse<Request>(payload, [](QDataStream& in, Request& r) {
        quint8 op = 0;
        in >> r.id >> op >> r.service >> r.key >> r.value;
        r.op = static_cast<Op>(op);
        return op <= static_cast<quint8>(Op::Write);
    });
}

std::optional<Reply> decodeReply(const QByteArray& payload)
{
    return parse<Reply>(payload, [](QDataStream& in, Reply& r) {
        quint8 result = 0;
        in >> r.id >> result >> r.value;
        r.result = static_cast<Result>(result);
        return result <= static_cast<quint8>(Result::Unavailable);
    });
}

void FrameReader::append(const QByteArray& bytes)
{
    if (!m_broken) m_buffer += bytes;
}

FrameReader::State FrameReader::next(QByteArray* payload)
{
    if (m_broken) return State::Broken;
    if (m_buffer.size() < HeaderSize) return State::NeedMore;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData());
    if (length > static_cast<quint32>(MaxPayload)) {
        m_broken = true;
        m_buffer.clear();
        return State::Broken;
    }
    if (m_buffer.size() < HeaderSize + static_cast<qsizetype>(length)) return State::NeedMore;
    *payload = m_buffer.mid(HeaderSize, length);
    m_buffer.remove(0, HeaderSize + length);
    return State::Frame;
}

namespace {

template <typename Message, typename Decode>
FrameReader::State nextMessage(FrameReader& reader, Message* message, Decode decode)
{
    QByteArray payload;
    const FrameReader::State state = reader.next(&payload);
    if (state != FrameReader::State::Frame) return state;
    const std::optional<Message> m = decode(payload);
    if (!m) return FrameReader::State::Broken;
    *message = *m;
    return state;
}

}  // namespace

FrameReader::State FrameReader::next(Request* request) { return nextMessage(*this, request, decodeRequest); }

FrameReader::State FrameReader::next(Reply* reply) { return nextMessage(*this, reply, decodeReply); }

}  // namespace KeyringWire
