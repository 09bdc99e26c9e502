#pragma once

#include "base/ui/Notices.h"

#include <QString>

class CFileSocket;
class RequestDialogLink;
class QObject;

// A file offered to this side, as the request dialog shows it. While the
// dialog runs, dialog points at it; the connection tells the dialog when it
// goes first (the dialog then ends with 3 and never touches the offer again).
struct FileOffer {
    QString id;
    QString fileName;
    qint64 size = 0;
    RequestDialogLink* dialog = nullptr;
    // "encrypted" or "not encrypted" (empty: encryption is off, nothing is said).
    QString security;
};

// A transfer's progress window as its connection sees it. The connection
// makes it at the first block, feeds it and releases it when it ends.
class FileProgressView
{
public:
    virtual ~FileProgressView() = default;
    // The bar's position, in whole percent (0 to 100).
    virtual void SetProgress(int percent) = 0;
    // A line under the bar ("Resuming at 62 %"); empty: none.
    virtual void SetNote(const QString& note) = 0;
    // Closes the window; it is deleted once control is back in the event loop.
    virtual void Release() = 0;
};

// What file transfers ask of the windows: the file to send, where to save
// an offered file, the request dialog and the progress windows; message
// boxes come from CommonDialogsUi. The widgets layer implements it with
// real dialogs, tests with scripted answers. UI thread only.
class FileTransferUi : public virtual CommonDialogsUi
{
public:
    // The Open dialog for any existing file: its path, or empty when cancelled.
    virtual QString getSendFilePath(QObject* /*owner*/) { return {}; }
    // The Save As dialog, suggesting the name (no default extension, asks
    // before replacing a file): the chosen path, or empty when cancelled.
    virtual QString getSaveFilePath(const QString& /*suggestedName*/) { return {}; }
    // The modal "File Request!" dialog: 1 Yes, 2 No (Escape, the close box),
    // 3 when the offer's connection went while it ran.
    virtual int runFileRequestDialog(FileOffer& /*offer*/) { return 2; }
    // A progress window for the connection (sending: "Send File", else
    // "Receive File"), shown; null when none can be made.
    virtual FileProgressView* createFileProgressWindow(CFileSocket& /*connection*/, bool /*sending*/)
    {
        return nullptr;
    }
};
