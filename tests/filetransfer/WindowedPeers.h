#pragma once

// Another Parlino program on a sealed file connection that speaks the
// windowed transfer, as a test drives it: a sender that offers a file and
// answers the program's WANT, or a recipient that takes the program's offer
// and asks for it. Each does what a well-behaved program does unless the test
// tells it otherwise, and records every message it got.
#include "SealedPeer.h"

#include "filetransfer/ContentDigest.h"
#include "filetransfer/FileProtocol.h"
#include "filetransfer/WindowedProtocol.h"

#include <QTimer>

#include <functional>

inline QByteArray WindowedOffer(const QString& id, const QString& name, qint64 size, QByteArrayView digest)
{
    return QStringLiteral("RQST @Name: %1 (Bob)\n@Address: 10.0.0.9\n@Key: NotYet\n@File: %2\n@Size: %3")
               .arg(id, name)
               .arg(size)
               .toUtf8()
           + WindowedProtocol::OfferFields(digest);
}

// Offers data, answers the WANT (FROM the offset when its prefix digest is
// that of data's first bytes, else FROM 0), then sends the bytes as far as
// the limits allow, in blocks of `block` bytes.
class WindowedSender : public SealedPeer
{
public:
    WindowedSender(const QString& address, QByteArray bytes, QString name,
                   std::shared_ptr<IdentityKey> identity = IdentityKey::generate())
        : SealedPeer(address, "file", std::move(identity))
        , data(std::move(bytes))
        , fileName(std::move(name))
        , offeredDigest(ContentDigest::Of(data))
    {
        QObject::connect(&m_poll, &QTimer::timeout, this, [this] { pump(); });
        m_poll.start(1);
    }

    QByteArray data;
    QString fileName;
    QByteArray offeredDigest;
    QString senderId = QStringLiteral("bob@example.com");
    qsizetype block = WindowedProtocol::MaxBlock;
    // Stops sending once this many bytes of the file went out (-1: never).
    qint64 stopAt = -1;
    // Instead of the FROM and the bytes: what the test sends itself.
    std::function<void(WindowedSender&, const WindowedProtocol::Message& want)> onWant;

    QList<WindowedProtocol::Message> wants;
    qint64 sent = 0;
    qint64 limit = 0;

private:
    void pump()
    {
        while (m_handled < received.size()) {
            const QByteArray m = received[m_handled++];
            if (m.startsWith("INIT")) {
                send(WindowedOffer(senderId, fileName, data.size(), offeredDigest));
                continue;
            }
            const WindowedProtocol::Message w = WindowedProtocol::Parse(m);
            if (w.kind == WindowedProtocol::Kind::Want) {
                wants << w;
                if (onWant) {
                    onWant(*this, w);
                    continue;
                }
                const bool matches =
                    w.offset == 0 || ContentDigest::Of(QByteArrayView(data).first(w.offset)) == w.digest;
                sent = matches ? w.offset : 0;
                limit = w.limit;
                send(WindowedProtocol::BuildFrom(sent));
                m_sending = true;
            } else if (w.kind == WindowedProtocol::Kind::More) {
                limit = w.limit;
            }
        }
        while (m_sending && sent < limit && (stopAt < 0 || sent < stopAt)) {
            const qint64 n = std::min<qint64>({block, limit - sent, stopAt < 0 ? limit : stopAt - sent});
            QByteArray wire;
            WindowedProtocol::BuildData(QByteArrayView(data).sliced(sent, n), wire);
            send(wire);
            sent += n;
        }
    }
    QTimer m_poll;
    qsizetype m_handled = 0;
    bool m_sending = false;
};

// Takes the program's offer: WANT for what it holds (held bytes of data, with
// their digest), MORE each `grantEvery` bytes up to `window` ahead, DONE when
// the file is in; or what the test says instead.
class WindowedRecipient : public SealedPeer
{
public:
    explicit WindowedRecipient(const QString& address)
        : SealedPeer(address, "file")
    {
        QObject::connect(&m_poll, &QTimer::timeout, this, [this] { pump(); });
        m_poll.start(1);
    }

    QByteArray held;        // bytes of a transfer before, offered for a resume
    QByteArray heldDigest;  // empty: the digest of held
    qint64 window = 16 * 1024 * 1024;
    qint64 grantEvery = 1024 * 1024;
    bool saysDone = true;
    // Instead of the WANT: what the test answers the offer with.
    std::function<void(WindowedRecipient&)> onOffer;

    QByteArray offer;
    qint64 size = -1;
    QList<qint64> froms;
    QByteArray data;
    QList<qsizetype> blocks;
    qint64 limit = 0;

private:
    void pump()
    {
        while (m_handled < received.size()) {
            const QByteArray m = received[m_handled++];
            if (m.startsWith("RQST")) {
                offer = m;
                size = FileProtocol::ParseRqst(FileProtocol::Parse(m).args).value_or(FileProtocol::Offer{}).size;
                if (onOffer) {
                    onOffer(*this);
                    continue;
                }
                limit = std::min<qint64>(size, held.size() + window);
                send(WindowedProtocol::BuildWant(held.size(), limit,
                                                 heldDigest.isEmpty() ? ContentDigest::Of(held) : heldDigest));
                continue;
            }
            const WindowedProtocol::Message w = WindowedProtocol::Parse(m);
            if (w.kind == WindowedProtocol::Kind::From) {
                froms << w.offset;
                data = held.first(std::min<qsizetype>(w.offset, held.size()));
                m_grantedAt = data.size();
            } else if (w.kind == WindowedProtocol::Kind::Data) {
                blocks << w.data.size();
                data += w.data;
                if (data.size() == size) {
                    if (saysDone) send("DONE");
                } else if (data.size() - m_grantedAt >= grantEvery) {
                    m_grantedAt = data.size();
                    limit = std::max(limit, std::min<qint64>(size, data.size() + window));
                    send(WindowedProtocol::BuildMore(data.size(), limit));
                }
            }
        }
    }
    QTimer m_poll;
    qsizetype m_handled = 0;
    qint64 m_grantedAt = 0;
};
