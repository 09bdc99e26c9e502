#include "base/files/Folders.h"

#include "base/threads/ThreadSafety.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

Mutex g_mutex;
QString g_programOverride GUARDED_BY(g_mutex);
QString g_dataOverride GUARDED_BY(g_mutex);

QString installedDataFolder()
{
    // Relative to the executable first, so a relocated install keeps working.
    const QString relative = QDir::cleanPath(AppFolders::programFolder() + QStringLiteral("/../share/parlino"));
    if (QFileInfo::exists(relative)) return relative;
    return QStringLiteral(PARLINO_INSTALL_DATADIR);
}

}  // namespace

QString AppFolders::programFolder()
{
    {
        MutexLock g(g_mutex);
        if (!g_programOverride.isEmpty()) return g_programOverride;
    }
    return QCoreApplication::applicationDirPath();
}

QString AppFolders::dataFolder()
{
    QString folder;
    {
        MutexLock g(g_mutex);
        folder = g_dataOverride;
    }
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Parlino");
    }
    QDir().mkpath(folder);
    return folder;
}

QString AppFolders::findReadable(const QString& name)
{
    const QString beside = programFolder() + QLatin1Char('/') + name;
    if (QFileInfo::exists(beside)) return beside;
    const QString installed = installedDataFolder() + QLatin1Char('/') + name;
    if (QFileInfo::exists(installed)) return installed;
    return beside;
}

QString AppFolders::logsFolder() { return dataFolder() + QStringLiteral("/Logs"); }
QString AppFolders::adsFolder() { return dataFolder() + QStringLiteral("/Ads"); }
QString AppFolders::soundsFolder() { return findReadable(QStringLiteral("Parlino Sounds")); }
QString AppFolders::brandingFile() { return findReadable(QStringLiteral("PLConfig.cfg")); }
QString AppFolders::recoveredListFile() { return dataFolder() + QStringLiteral("/Recovered list.pnl"); }
QString AppFolders::defaultListFile() { return dataFolder() + QStringLiteral("/Contacts.pnl"); }

void AppFolders::overrideProgramFolder(const QString& folder)
{
    MutexLock g(g_mutex);
    g_programOverride = folder;
}

void AppFolders::overrideDataFolder(const QString& folder)
{
    MutexLock g(g_mutex);
    g_dataOverride = folder;
}

QString GetProgramFolder() { return AppFolders::programFolder(); }

void EnsureFolder(const QString& folder) { QDir().mkpath(folder); }

void DeleteFilesEndingWith(const QString& folder, const QString& suffix, const QStringList& keep)
{
    QDir dir(folder);
    if (suffix.isEmpty() || !dir.exists()) return;
    // Names are matched without regard to case: "x.ad" and "X.Ad" are advertisements too.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& e : entries) {
        if (e.fileName().endsWith(suffix, Qt::CaseInsensitive) && !keep.contains(e.absoluteFilePath())) {
            QFile::remove(e.absoluteFilePath());
        }
    }
}
