#include "KeyFolder.h"

#include "base/files/Folders.h"
#include "security/IdentityKey.h"
#include "security/KeyStorage.h"
#include "security/SecurityService.h"

#include <QDir>
#include <QTemporaryDir>

void UseDataFolderWithKey(const QTemporaryDir& dir)
{
    AppFolders::overrideDataFolder(dir.filePath(QStringLiteral("data")));
    QDir().mkpath(AppFolders::dataFolder());
    if (auto key = IdentityKey::generate()) {
        WriteIdentityKeyFile(SecurityService::KeyFilePath(AppFolders::dataFolder()), *key);
    }
}
