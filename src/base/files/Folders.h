#pragma once

#include <QString>
#include <QStringList>

// Where the program finds and keeps its files.
//
// - Read-only data ("Parlino Sounds", "PLConfig.cfg") is looked for beside the
//   executable first (a portable copy, the build tree), then in the installed
//   data folder (<prefix>/share/parlino).
// - Files the program writes ("Logs", "Ads") live in the per-user data folder,
//   $XDG_DATA_HOME/Parlino (usually ~/.local/share/Parlino).
class AppFolders
{
public:
    // The folder of the running executable, without a trailing separator.
    static QString programFolder();
    // The per-user data folder; created when missing.
    static QString dataFolder();
    // The first of: beside the executable, the installed data folder; the
    // path beside the executable when neither has it.
    static QString findReadable(const QString& name);

    static QString logsFolder();
    static QString adsFolder();
    static QString soundsFolder();
    static QString brandingFile();
    // Where a modified list goes at an exit nobody could be asked about.
    static QString recoveredListFile();
    // The list a first start opens, while no other list was ever open.
    static QString defaultListFile();

    // Tests point the folders elsewhere; an empty text restores the default.
    static void overrideProgramFolder(const QString& folder);
    static void overrideDataFolder(const QString& folder);
};

QString GetProgramFolder();

// Creates the folder when missing; a failure is silent.
void EnsureFolder(const QString& folder);
// Deletes every file in the folder whose name ends in suffix (not empty),
// ignoring letter case, except the absolute paths in keep; failures are ignored.
void DeleteFilesEndingWith(const QString& folder, const QString& suffix, const QStringList& keep = {});
