#include "filetransfer/SaveFolder.h"

#include "base/settings/SettingsStore.h"
#include "filetransfer/FileKeys.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString SaveAsStartFolder(const SettingsStore& settings)
{
    const QString last = settings.readText(Keys::saveFolder);
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) return downloads;
    return QDir::homePath();
}

void RememberSaveFolder(SettingsStore& settings, const QString& chosenPath)
{
    if (chosenPath.isEmpty()) return;
    settings.writeText(Keys::saveFolder, QFileInfo(chosenPath).absolutePath());
}
