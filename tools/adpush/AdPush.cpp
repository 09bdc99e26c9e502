#include "AdPush.h"

#include "ads/AdRecord.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QTcpSocket>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace AdPush {

QImage FitToBanner(const QImage& picture)
{
    QImage canvas(Ad::Width, Ad::Height, QImage::Format_RGB32);
    if (picture.isNull()) {
        canvas.fill(Qt::white);
        return canvas;
    }
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
    canvas.fill(QColor::fromRgb(source.pixel(0, 0)).rgb());
    QImage fitted = source.scaledToWidth(Ad::Width, Qt::SmoothTransformation);
    if (fitted.height() > Ad::Height) fitted = source.scaledToHeight(Ad::Height, Qt::SmoothTransformation);
    QPainter painter(&canvas);
    painter.drawImage((Ad::Width - fitted.width()) / 2, (Ad::Height - fitted.height()) / 2, fitted);
    return canvas;
}

namespace {

constexpr int kColours = 256;

int channel(QRgb c, int which) { return which == 0 ? qRed(c) : which == 1 ? qGreen(c) : qBlue(c); }

// Median cut: the box of colours with the widest spread is split at the
// median of that channel until there are enough boxes; each box gives its
// mean colour.
std::vector<QRgb> medianCut(std::vector<QRgb> pixels)
{
    struct Box {
        size_t begin, end;
    };
    auto spread = [&pixels](const Box& b, int* widest) {
        std::array<int, 3> low{255, 255, 255}, high{0, 0, 0};
        for (size_t i = b.begin; i < b.end; ++i) {
            for (int c = 0; c < 3; ++c) {
                low[size_t(c)] = std::min(low[size_t(c)], channel(pixels[i], c));
                high[size_t(c)] = std::max(high[size_t(c)], channel(pixels[i], c));
            }
        }
        int best = 0;
        for (int c = 1; c < 3; ++c) {
            if (high[size_t(c)] - low[size_t(c)] > high[size_t(best)] - low[size_t(best)]) best = c;
        }
        if (widest) *widest = best;
        return high[size_t(best)] - low[size_t(best)];
    };
    std::vector<Box> boxes{{0, pixels.size()}};
    while (boxes.size() < size_t(kColours)) {
        // The box to split: the widest spread, weighted by how many pixels it holds.
        size_t pick = boxes.size();
        long long most = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            const long long weight = (long long)spread(boxes[i], nullptr) * (long long)(boxes[i].end - boxes[i].begin);
            if (boxes[i].end - boxes[i].begin > 1 && weight > most) {
                most = weight;
                pick = i;
            }
        }
        if (pick == boxes.size()) break;  // every box is one colour
        int c = 0;
        spread(boxes[pick], &c);
        const Box b = boxes[pick];
        const auto first = pixels.begin() + qsizetype(b.begin);
        const auto middle = first + qsizetype((b.end - b.begin) / 2);
        std::nth_element(first, middle, pixels.begin() + qsizetype(b.end),
                         [c](QRgb x, QRgb y) { return channel(x, c) < channel(y, c); });
        const size_t cut = size_t(middle - pixels.begin());
        boxes[pick] = {b.begin, cut};
        boxes.push_back({cut, b.end});
    }
    std::vector<QRgb> palette;
    for (const Box& b : boxes) {
        std::array<long long, 3> sum{0, 0, 0};
        for (size_t i = b.begin; i < b.end; ++i) {
            for (int c = 0; c < 3; ++c) sum[size_t(c)] += channel(pixels[i], c);
        }
        const auto n = (long long)(b.end - b.begin);
        palette.push_back(qRgb(int((sum[0] + n / 2) / n), int((sum[1] + n / 2) / n), int((sum[2] + n / 2) / n)));
    }
    return palette;
}

int nearest(const std::vector<QRgb>& palette, QRgb c)
{
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (size_t i = 0; i < palette.size(); ++i) {
        const int dr = qRed(c) - qRed(palette[i]), dg = qGreen(c) - qGreen(palette[i]),
                  db = qBlue(c) - qBlue(palette[i]);
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return best;
}

}  // namespace

QByteArray QuantizeBanner(const QImage& banner)
{
    const QImage image = banner.convertToFormat(QImage::Format_RGB32);
    std::vector<QRgb> pixels;
    pixels.reserve(size_t(Ad::Width) * Ad::Height);
    for (int y = 0; y < Ad::Height; ++y) {
        for (int x = 0; x < Ad::Width; ++x) pixels.push_back(image.pixel(x, y) | 0xFF000000u);
    }
    std::vector<QRgb> unique = pixels;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    const std::vector<QRgb> palette = unique.size() <= size_t(kColours) ? unique : medianCut(pixels);

    QByteArray bytes(Ad::ImageBytes, '\0');
    for (size_t i = 0; i < palette.size(); ++i) {
        bytes[qsizetype(3 * i)] = char(qRed(palette[i]));
        bytes[qsizetype(3 * i + 1)] = char(qGreen(palette[i]));
        bytes[qsizetype(3 * i + 2)] = char(qBlue(palette[i]));
    }
    QHash<QRgb, int> index;
    for (size_t i = 0; i < pixels.size(); ++i) {
        auto it = index.find(pixels[i]);
        if (it == index.end()) it = index.insert(pixels[i], nearest(palette, pixels[i]));
        bytes[qsizetype(Ad::PaletteBytes + i)] = char(it.value());
    }
    return bytes;
}

QByteArray BannerImage(const QImage& picture) { return QuantizeBanner(FitToBanner(picture)); }

QByteArray DefaultName(const QString& picturePath, const QByteArray& record)
{
    QByteArray base;
    for (const QChar c : QFileInfo(picturePath).completeBaseName()) {
        if (base.size() >= 40) break;
        const char l = c.toLatin1();
        const bool kept = (l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z') || (l >= '0' && l <= '9') || l == '-'
                          || l == '_' || l == '.';
        base += kept ? l : '_';
    }
    while (base.startsWith('.')) base.remove(0, 1);
    if (base.isEmpty()) base = "ad";
    const QByteArray hash = QCryptographicHash::hash(record, QCryptographicHash::Sha256).toHex().left(8);
    return base + '-' + hash + ".AD";
}

namespace {

QString describe(const QTcpSocket& socket) { return socket.errorString(); }

// Reads exactly size bytes, or fewer when the connection ends or the time runs out.
QByteArray readExactly(QTcpSocket& socket, qsizetype size, int timeoutMs)
{
    QByteArray bytes;
    while (bytes.size() < size) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs)) break;
        bytes += socket.read(size - bytes.size());
    }
    return bytes;
}

bool writeAll(QTcpSocket& socket, const QByteArray& bytes, int timeoutMs)
{
    if (socket.write(bytes) != bytes.size()) return false;
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs)) return false;
    }
    return true;
}

}  // namespace

Outcome Push(const QString& host, quint16 port, const QByteArray& name, const QByteArray& record, bool compress,
             int timeoutMs)
{
    Outcome out;
    const QByteArray wire = Ad::EncodeRecord(record, compress);
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(timeoutMs)) {
        out.error = QStringLiteral("cannot connect to %1 port %2: %3").arg(host).arg(port).arg(describe(socket));
        return out;
    }
    if (!writeAll(socket, Ad::BuildHeader(name, compress ? 1 : 0, qint32(wire.size())), timeoutMs)) {
        out.error = QStringLiteral("cannot send the header: %1").arg(describe(socket));
        return out;
    }
    const QByteArray replyBytes = readExactly(socket, Ad::ReplySize, timeoutMs);
    const std::optional<bool> stored = Ad::ParseReply(replyBytes);
    if (!stored) {
        out.error = replyBytes.isEmpty() && socket.state() != QAbstractSocket::ConnectedState
                        ? QStringLiteral("%1 closed the connection without a reply: it refused the ad").arg(host)
                        : QStringLiteral("%1 did not answer as Parlino does").arg(host);
        return out;
    }
    if (*stored) {
        out.kind = Outcome::AlreadyStored;
        return out;
    }
    if (!writeAll(socket, wire, timeoutMs)) {
        out.error = QStringLiteral("cannot send the ad: %1").arg(describe(socket));
        return out;
    }
    // The program closes the connection once it has taken the ad.
    if (socket.state() == QAbstractSocket::ConnectedState && !socket.waitForDisconnected(timeoutMs)) {
        out.error = QStringLiteral("%1 did not close the connection after the ad: it may not have taken it").arg(host);
        return out;
    }
    out.kind = Outcome::Sent;
    return out;
}

}  // namespace AdPush
