#pragma once

#include <QString>

#include <functional>

class QObject;

// One person a file goes to: the list name, the ID and the address to
// connect to.
struct FileRecipient {
    QString name;
    QString id;
    QString address;
};

// How the contact list and the chat windows send a file, wired by the
// application object to the file transfer (which sits above the contacts).
struct FileSendingHooks {
    // The Open dialog: the file to send, or empty when cancelled.
    std::function<QString(QObject* owner)> chooseFile;
    // Starts the transfer to one recipient, on a connection and an open file
    // of its own. False when the file cannot be read (the user was told):
    // the command then ends.
    std::function<bool(QObject* owner, const QString& path, const FileRecipient& recipient)> send;
};
