#pragma once

#include <QString>

// The contact list's own texts: the list files' dialogs and messages and the
// person dialog's labels and captions.
namespace ContactText {
// Files
inline const QString FileFilter = QStringLiteral("Parlino Lists (*.pnl)");
inline const QString AllFilesFilter = QStringLiteral("All Files (*)");
inline const QString DefaultSuffix = QStringLiteral("pnl");
inline const QString Untitled = QStringLiteral("Untitled");
inline const QString OpenCaption = QStringLiteral("Open");
inline const QString SaveAsCaption = QStringLiteral("Save As");
// Document messages; %1 is a file's path or name.
inline const QString SaveChanges = QStringLiteral("Save changes to %1?");
inline const QString FileNotFound = QStringLiteral("%1 was not found.");
inline const QString UnexpectedFormat = QStringLiteral("Unexpected file format.");
inline const QString SaveFailed = QStringLiteral("Failed to save document.");
inline const QString OpenRecovered =
    QStringLiteral("Parlino was closed with unsaved changes. Open the recovered list?");
// The system's reason (%2) why a file could not be opened or created.
inline const QString OpenFailedBecause = QStringLiteral("%1 could not be opened.\n%2");
inline const QString SaveFailedBecause = QStringLiteral("%1 could not be saved.\n%2");
inline const QString NotAPlainFile = QStringLiteral("It is a folder or a device, not a file.");
// Person dialog
inline const QString AddPersonCaption = QStringLiteral("Add Person");
inline const QString EditPersonCaption = QStringLiteral("Edit Person");
inline const QString ChatWithCaption = QStringLiteral("Chat With...");
inline const QString NoSpacesAllowed = QStringLiteral("There are no spaces allowed in this field!");
inline const QString IdLabel = QStringLiteral("Parlino ID (required):");
inline const QString NameLabel = QStringLiteral("List Name (optional):");
inline const QString ColorLabel = QStringLiteral("Chat color:");
inline const QString Ok = QStringLiteral("OK");
inline const QString Cancel = QStringLiteral("Cancel");
// A person without a list name and no "@" in the ID.
inline const QString UnnamedPerson = QStringLiteral("????");
}  // namespace ContactText
