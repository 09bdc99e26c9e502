#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

// Trust on first use: the identity key first seen for each Parlino ID, so a
// later different key is noticed. One small file in the data folder:
//
//   # Parlino known keys v1
//   ID SP KEY SP DAY LF
//
// ID percent-encoded (no blanks), compared without regard to letter case;
// KEY the 32-byte public key in base64url without padding; DAY the day
// (since 1970) it was last seen. Lines that do not read so are skipped, and
// lines past MaxLine bytes too. At most MaxEntries IDs: a new one then takes
// the place of the one seen longest ago. Written whole (QSaveFile) on every
// change. UI thread only.
class KnownKeys
{
public:
    static constexpr int MaxEntries = 10'000;
    static constexpr qsizetype MaxLine = 512;

    enum class Verdict { New, Known, Changed };
    struct Check {
        Verdict verdict = Verdict::New;
        QByteArray knownKey;  // the remembered key (Known, Changed)
    };

    // Reads the file; a missing one holds nothing. Later changes go there.
    void load(const QString& path);
    const QString& path() const { return m_path; }

    Check check(const QString& id, QByteArrayView key) const;
    bool hasKey(const QString& id) const { return m_entries.contains(fold(id)); }
    // Remembers the key for the ID (a different one is replaced) as seen on
    // that day, and writes the file; false when the file could not be written.
    bool remember(const QString& id, QByteArrayView key, qint64 day);
    int count() const { return static_cast<int>(m_entries.size()); }

private:
    struct Entry {
        QString id;
        QByteArray key;
        qint64 lastSeen = 0;
    };
    static QString fold(const QString& id) { return id.toCaseFolded(); }
    bool save() const;

    QString m_path;
    QHash<QString, Entry> m_entries;
};
