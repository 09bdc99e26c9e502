#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>

// The "Ads" folder: one file per ad, named after it, holding its 17088-byte
// record. The folder is emptied of "*.AD" files at every start, so the cache
// lasts for one run; only ads stored in this run count as stored (a file an
// earlier run left under another name is not taken for the ad).
//
// Any host may push ads under new names, so the cache holds at most MaxAds
// of them: a new one past that takes the place of the one stored longest
// ago, whose file goes. A file is written whole under a temporary name and
// renamed into place, so a half-written ad is never read back.
class AdCache
{
public:
    static constexpr int MaxAds = 256;

    // folder: where the files go (the per-user "Ads" folder by default).
    explicit AdCache(std::function<QString()> folder = {});

    enum class Lookup { Missing, Found, Damaged };
    // The stored record of the named ad into *record. Damaged: a file that is
    // not a regular file of 17088 bytes (nothing is handed out then).
    Lookup Load(const QByteArray& name, QByteArray* record) const;
    // Stores a 17088-byte record; false when it was not stored.
    bool Store(const QByteArray& name, const QByteArray& record);
    int storedCount() const { return int(m_stored.size()); }

    QString folder() const;
    QString pathOf(const QByteArray& name) const;

private:
    std::function<QString()> m_folder;
    QSet<QByteArray> m_stored;
    // The stored names, oldest first.
    std::deque<QByteArray> m_order;
};
