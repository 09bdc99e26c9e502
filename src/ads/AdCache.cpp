#include "ads/AdCache.h"

#include "ads/AdRecord.h"
#include "base/files/Folders.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

AdCache::AdCache(std::function<QString()> folder)
    : m_folder(folder ? std::move(folder) : std::function<QString()>(&AppFolders::adsFolder))
{
}

QString AdCache::folder() const { return m_folder(); }

QString AdCache::pathOf(const QByteArray& name) const { return folder() + QLatin1Char('/') + QFile::decodeName(name); }

AdCache::Lookup AdCache::Load(const QByteArray& name, QByteArray* record) const
{
    if (!m_stored.contains(name)) return Lookup::Missing;
    const QString path = pathOf(name);
    const QFileInfo info(path);
    // Only a file this run wrote counts; the rename replaced whatever was there.
    if (!info.exists() && !info.isSymLink()) return Lookup::Missing;
    if (info.isSymLink() || !info.isFile() || info.size() != Ad::RecordSize) return Lookup::Damaged;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Lookup::Missing;
    // One byte more than a record is asked for, so a file that grew after the size check yields
    // 17089 bytes and is refused.
    QByteArray bytes = f.read(Ad::RecordSize + 1);
    if (bytes.size() != Ad::RecordSize) return Lookup::Damaged;
    if (record) *record = std::move(bytes);
    return Lookup::Found;
}

bool AdCache::Store(const QByteArray& name, const QByteArray& record)
{
    if (record.size() != Ad::RecordSize || !Ad::IsBareFileName(name)) return false;
    EnsureFolder(folder());
    const QString path = pathOf(name);
    // The name comes from the wire: never write through a link planted under it.
    if (QFileInfo(path).isSymLink()) return false;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(record) != record.size() || !f.commit()) return false;
    if (m_stored.contains(name)) return true;
    // Full: the ad stored longest ago makes room.
    if (m_stored.size() >= MaxAds) {
        const QByteArray oldest = m_order.front();
        m_order.pop_front();
        m_stored.remove(oldest);
        QFile::remove(pathOf(oldest));
    }
    m_stored.insert(name);
    m_order.push_back(name);
    return true;
}
