#include "security/KnownKeys.h"

#include "security/HandshakeCodec.h"

#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace {

constexpr char kHeader[] = "# Parlino known keys v1";
// Enough for MaxEntries lines of MaxLine bytes.
constexpr qint64 kMaxFile = qint64(KnownKeys::MaxEntries + 1) * KnownKeys::MaxLine;

}  // namespace

void KnownKeys::load(const QString& path)
{
    m_path = path;
    m_entries.clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return;
    const QByteArray all = f.read(kMaxFile);
    for (const QByteArray& rawLine : all.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.size() > MaxLine) continue;
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 3) continue;
        const QString id = QUrl::fromPercentEncoding(fields[0]);
        const std::optional<QByteArray> key = HandshakeCodec::DecodeB64u(fields[1], HandshakeCodec::KeyBytes);
        bool dayOk = false;
        const qint64 day = fields[2].toLongLong(&dayOk);
        if (id.isEmpty() || !key || !dayOk) continue;
        // A full table still takes another line for an ID it holds, but the first new ID ends the
        // reading.
        if (m_entries.size() >= MaxEntries && !m_entries.contains(fold(id))) break;
        // insert replaces: of two lines for Node1 and node1 the later one counts.
        m_entries.insert(fold(id), Entry{id, *key, day});
    }
}

KnownKeys::Check KnownKeys::check(const QString& id, QByteArrayView key) const
{
    const auto it = m_entries.constFind(fold(id));
    if (it == m_entries.constEnd()) return {};
    return Check{it->key == key ? Verdict::Known : Verdict::Changed, it->key};
}

bool KnownKeys::remember(const QString& id, QByteArrayView key, qint64 day)
{
    if (id.isEmpty() || key.size() != HandshakeCodec::KeyBytes) return false;
    const QString folded = fold(id);
    auto it = m_entries.find(folded);
    if (it != m_entries.end()) {
        // The same key seen again on the same day changes nothing on disk.
        if (it->key == key && it->lastSeen == day) return true;
        // The entry keeps the spelling of the ID it was first stored with.
        it->key = key.toByteArray();
        it->lastSeen = day;
        return save();
    }
    if (m_entries.size() >= MaxEntries) {
        // One entry goes before one comes, so the count stays at 10,000. Finding the oldest day
        // walks the whole hash.
        auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
                                       [](const Entry& a, const Entry& b) { return a.lastSeen < b.lastSeen; });
        m_entries.erase(oldest);
    }
    m_entries.insert(folded, Entry{id, key.toByteArray(), day});
    // The entry is already in memory, so check knows it even when writing fails.
    return save();
}

bool KnownKeys::save() const
{
    if (m_path.isEmpty()) return false;
    std::vector<const Entry*> sorted;
    sorted.reserve(m_entries.size());
    for (const Entry& e : m_entries) sorted.push_back(&e);
    // A stable order keeps the file readable and its changes small.
    std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->id < b->id; });
    QByteArray out(kHeader);
    out += '\n';
    for (const Entry* e : sorted) {
        const QByteArray line = QUrl::toPercentEncoding(e->id) + ' ' + HandshakeCodec::EncodeB64u(e->key) + ' '
                                + QByteArray::number(e->lastSeen);
        // An ID too long for a line is kept for this run only.
        if (line.size() > MaxLine) continue;
        out += line + '\n';
    }
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // Whom the user talks to is nobody else's business: the file is the user's alone.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(out);
    return f.commit();
}
