#pragma once

#include <QString>

// The file transfer's own texts: notices, captions and the three windows.
namespace FileText {
// %1 the file's name, %2 the peer's ID.
inline const QString Sent = QStringLiteral("The file \"%1\" was successfully sent to \"%2\"!");
inline const QString Received = QStringLiteral("The file \"%1\" was successfully received from \"%2\"!");
// Captions
inline const QString ErrorCaption = QStringLiteral("File Error");
inline const QString RefusedCaption = QStringLiteral("File Refused");
inline const QString SentCaption = QStringLiteral("Send Complete");
inline const QString ReceivedCaption = QStringLiteral("Receive Complete");

// %1: the command word.
inline const QString Unrecognized = QStringLiteral("Unrecognized command: %1");
// %1: the recipient's ID.
inline const QString Refused = QStringLiteral("Sorry, \"%1\" does not want to accept this file!");
// %1: the peer's ID, %2 why (InvalidData, or the system's error text).
inline const QString Failed = QStringLiteral("The file transfer with \"%1\" failed: %2");
inline const QString InvalidData = QStringLiteral("the data was not valid.");
// The one notice that stands for a stranger's further failed transfers while they wait.
inline QString MoreFailed(int count, const QString& source)
{
    return count == 1 ? QStringLiteral("1 more file transfer from %1 failed.").arg(source)
                      : QStringLiteral("%1 more file transfers from %2 failed.").arg(QString::number(count), source);
}
// %1: the path, %2 the system's reason.
inline const QString CannotSend = QStringLiteral("\"%1\" could not be opened for sending.\n%2");
inline const QString CannotSave = QStringLiteral("\"%1\" could not be created.\n%2");
inline const QString NotAPlainFile = QStringLiteral("It is a folder or a device, not a file.");

// The Open and Save As dialogs
inline const QString SendFileCaption = QStringLiteral("Send File");
inline const QString SaveAsCaption = QStringLiteral("Save As");
inline const QString AllFilesFilter = QStringLiteral("All Files (*)");

// "File Request!"
inline const QString RequestCaption = QStringLiteral("File Request!");
inline const QString RequestIntro = QStringLiteral("Would like to send you a file. The file information is:");
inline const QString FileNameLabel = QStringLiteral("Filename:");
inline const QString SizeLabel = QStringLiteral("Size (in bytes):");
inline const QString RequestQuestion = QStringLiteral("Would you like to receive this file now?");
inline const QString Yes = QStringLiteral("Yes");
inline const QString No = QStringLiteral("No");

// The progress windows
inline const QString SendCaption = QStringLiteral("Send File");
inline const QString ReceiveCaption = QStringLiteral("Receive File");
inline const QString FileLabel = QStringLiteral("File:");
inline const QString ToLabel = QStringLiteral("To:");
inline const QString FromLabel = QStringLiteral("From:");
inline const QString ProgressSizeLabel = QStringLiteral("Size:");
inline const QString Cancel = QStringLiteral("Cancel");
// Under the bar. %1: the whole percent a resumed transfer starts at.
inline const QString ResumingAt = QStringLiteral("Resuming at %1 %");
// %1: the whole percent of a big file read before it is offered.
inline const QString Preparing = QStringLiteral("Preparing the file: %1 %");

// What a peer offers with no usable name.
inline const QString FallbackName = QStringLiteral("received-file");
}  // namespace FileText
