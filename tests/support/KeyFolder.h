#pragma once

class QTemporaryDir;

// The program's data folder moved into dir ("data"), with the security key a
// user who has run Parlino before has there, so no first-run notice about
// where it went comes between a test and its boxes. Undone by
// AppFolders::overrideDataFolder(QString()).
void UseDataFolderWithKey(const QTemporaryDir& dir);
