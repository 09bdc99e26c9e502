#include "ads/AdSocket.h"

#include "ads/AdCache.h"
#include "ads/AdRecord.h"
#include "base/wire/ByteBudget.h"

#include <QTcpSocket>

namespace {

// Qt keeps at most this much unread: the longest record and its header fit.
constexpr qint64 kReadBufferSize = 64 * 1024;
static_assert(kReadBufferSize >= Ad::HeaderSize + Ad::MaxCompressedLength);

}  // namespace

CAdSocket::CAdSocket(const Context& context, QTcpSocket* socket, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_socket(socket)
    , m_expected(Ad::HeaderSize)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadBufferSize);
    m_stageTimer.setSingleShot(true);
    connect(&m_stageTimer, &QTimer::timeout, this, &CAdSocket::Close);
    connect(m_socket, &QTcpSocket::readyRead, this, &CAdSocket::OnReceive);
    connect(m_socket, &QTcpSocket::disconnected, this, &CAdSocket::OnClose);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { OnClose(); });
    startStageTimer();
}

CAdSocket::~CAdSocket()
{
    releaseCharge();
    m_context.connections.remove(this);
}

void CAdSocket::releaseCharge()
{
    if (m_charged && m_context.pendingBytes) m_context.pendingBytes->release(m_charged);
    m_charged = 0;
}

void CAdSocket::startStageTimer() { m_stageTimer.start(m_context.stageTimeout); }

void CAdSocket::OnReceive()
{
    if (m_destroyed || m_stage == Stage::Finished) return;
    const qint64 waiting = m_socket->bytesAvailable();
    if (waiting <= 0) return;
    // The record is read only as far as the header said; while the header is
    // awaited everything that came is taken, and what follows it is dropped.
    const qint64 wanted = m_stage == Stage::Record ? std::min<qint64>(waiting, m_expected - m_buffer.size()) : waiting;
    const QByteArray bytes = m_socket->read(wanted);
    if (bytes.isEmpty()) return;
    if (m_stage == Stage::Header) {
        m_buffer.append(bytes.left(Ad::HeaderSize - m_buffer.size()));
    } else {
        m_buffer.append(bytes);
    }
    StageStep();
}

void CAdSocket::StageStep()
{
    if (m_buffer.size() < m_expected) return;
    if (m_stage == Stage::Header) {
        TakeHeader();
    } else if (m_stage == Stage::Record) {
        TakeRecord();
    }
}

void CAdSocket::TakeHeader()
{
    m_header = m_buffer.left(Ad::HeaderSize);
    // The record length counts only when the record is asked for.
    const std::optional<Ad::Header> header = Ad::ParseHeaderName(m_header);
    if (!header) {
        Close();  // no reply
        return;
    }
    QByteArray record;
    switch (m_context.cache.Load(header->name, &record)) {
    case AdCache::Lookup::Damaged:
        Close();
        return;
    case AdCache::Lookup::Found:
        if (m_context.show) m_context.show(record);
        m_stage = Stage::Finished;
        break;
    case AdCache::Lookup::Missing:
        // No valid record has that length: nothing is asked for (no reply).
        if (!Ad::RecordLengthFits(*header)) {
            Close();
            return;
        }
        // The record is held until it is whole: it must fit what all
        // strangers together may make the program hold.
        if (m_context.pendingBytes && !m_context.pendingBytes->tryCharge(header->length)) {
            Close();
            return;
        }
        m_charged = header->length;
        m_stage = Stage::Record;
        m_expected = header->length;
        m_compressed = header->compressed;
        m_name = header->name;
        break;
    }
    m_socket->write(Ad::BuildReply(m_stage == Stage::Finished));
    m_buffer.clear();
    if (m_stage == Stage::Finished) {
        Finish();
        return;
    }
    // The length was checked against the bound: no more is ever kept.
    m_buffer.reserve(m_expected);
    startStageTimer();
}

void CAdSocket::TakeRecord()
{
    const std::optional<QByteArray> record = Ad::DecodeRecord(m_buffer.left(m_expected), m_compressed);
    m_buffer = QByteArray();
    releaseCharge();
    if (!record) {
        Close();
        return;
    }
    m_stage = Stage::Finished;
    // A cache that cannot take it still leaves the ad shown.
    m_context.cache.Store(m_name, *record);
    if (m_context.show) m_context.show(*record);
    Finish();
}

void CAdSocket::Finish()
{
    // The reply may still be on its way: the connection ends once it is out.
    m_stage = Stage::Finished;
    m_socket->disconnectFromHost();
    if (m_socket->state() == QAbstractSocket::UnconnectedState) Destroy();
}

// The server closed, or the socket failed: whatever was not complete is lost.
void CAdSocket::OnClose() { Close(); }

void CAdSocket::Close()
{
    if (m_destroyed) return;
    m_socket->abort();
    Destroy();
}

void CAdSocket::Destroy()
{
    if (m_destroyed) return;
    m_destroyed = true;
    m_stage = Stage::Finished;
    m_stageTimer.stop();
    m_buffer = QByteArray();
    releaseCharge();
    m_context.connections.remove(this);
    deleteLater();
}
