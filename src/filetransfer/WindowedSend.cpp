#include "filetransfer/WindowedSend.h"

#include "filetransfer/ContentDigest.h"
#include "filetransfer/FileJob.h"
#include "filetransfer/WindowedProtocol.h"

#include <QFile>

using namespace WindowedProtocol;

WindowedSend::WindowedSend(QFile& source, qint64 size, Events events, int checkMs)
    : m_source(source)
    , m_events(std::move(events))
    , m_checkMs(checkMs)
    , m_window(size)
{
    m_again.setSingleShot(true);
    m_again.setInterval(0);
    QObject::connect(&m_again, &QTimer::timeout, [this] { pump(); });
}

WindowedSend::~WindowedSend() { stop(); }

void WindowedSend::stop()
{
    m_stopped = true;
    m_again.stop();
    m_check.reset();
}

WindowedSend::Step WindowedSend::take(QByteArrayView bytes)
{
    if (m_stopped) return Step::Going;
    const Message m = Parse(bytes);
    if (!m_wanted) {
        if (m.kind != Kind::Want || !m_window.want(m.offset, m.limit)) return Step::Invalid;
        m_wanted = true;
        if (m.offset == 0) {
            begin(true);
            return Step::Going;
        }
        // The recipient keeps bytes of a transfer before: they count only
        // when they are this file's.
        const int fd = m_source.handle();
        const qint64 length = m.offset;
        m_check = std::make_unique<FileJob>(
            [fd, length](const std::atomic<bool>& stop, std::atomic<qint64>& read) {
                return DigestDescriptor(fd, length, &stop, nullptr, &read);
            },
            [this, expected = m.digest](std::optional<QByteArray> prefix) { begin(prefix && *prefix == expected); },
            m_checkMs);
        return Step::Going;
    }
    switch (m.kind) {
    case Kind::More:
        if (!m_window.more(m.received, m.limit)) return Step::Invalid;
        pump();
        return Step::Going;
    case Kind::Done:
        if (!m_window.mayFinish()) return Step::Invalid;
        stop();
        return Step::Finished;
    default:
        return Step::Invalid;
    }
}

void WindowedSend::begin(bool prefixMatches)
{
    if (m_stopped) return;
    m_startedAt = m_window.start(prefixMatches);
    m_started = true;
    if (!m_source.seek(m_startedAt)) {
        m_events.failed(m_source.errorString());
        return;
    }
    m_events.send(BuildFrom(m_startedAt));
    m_events.started();
    pump();
}

void WindowedSend::pump()
{
    // A send writes at once, and the socket may report what it took from
    // inside it.
    if (m_pumping || m_stopped || !m_started) return;
    m_pumping = true;
    qint64 turn = 0;
    while (!m_stopped && m_events.unwritten() < WindowedFlow::WriteAhead) {
        const qint64 n = m_window.nextBlock();
        if (n <= 0) break;
        if (turn >= TurnBytes) {
            m_again.start();
            break;
        }
        m_block.resize(n);
        const qint64 got = m_source.read(m_block.data(), n);
        if (got < 0) {
            m_stopped = true;
            m_pumping = false;
            m_events.failed(m_source.errorString());
            return;
        }
        // A file that shrank since it was offered has nothing more to give;
        // the recipient's stall limit ends the transfer, as in the plain protocol.
        if (got == 0) break;
        BuildData(QByteArrayView(m_block).first(got), m_wire);
        if (!m_events.send(m_wire)) break;
        m_window.sent(got);
        turn += got;
    }
    m_pumping = false;
}
