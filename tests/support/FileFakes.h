#pragma once

// A fake of the file transfers' user interface: the file dialogs, the File
// Request! dialog and the progress windows.
#include "Fakes.h"
#include "filetransfer/FileSocket.h"
#include "filetransfer/FileTransferUi.h"

#include <QPointer>

#include <memory>

class ScriptedFileUi : public FileTransferUi
{
public:
    // The file dialog of Send File: the next answers in order (empty:
    // cancelled); with none left, cancelled.
    QString getSendFilePath(QObject* owner) override;
    std::deque<QString> sendFileAnswers;
    int sendFileDialogs = 0;

    // Save As: the next answers in order (empty: cancelled); with none left,
    // cancelled. Records the names it suggested.
    QString getSaveFilePath(const QString& suggestedName) override;
    std::deque<QString> saveFileAnswers;
    QStringList saveFileSuggestions;

    // "File Request!": answers 1 (Yes) or 2 (No) in order; with none left, No.
    int runFileRequestDialog(FileOffer& offer) override;
    std::deque<int> fileRequestAnswers;
    struct SeenOffer {
        QString id, fileName;
        qint64 size;
        QString security;  // what the dialog said of it, in words
    };
    QList<SeenOffer> fileRequests;
    // Runs "inside" the dialog, before it is answered.
    std::function<void(FileOffer&)> onFileRequest;
    // Keeps the dialog open (a nested event loop, at most 10 s) until its
    // connection goes, which ends it with 3.
    bool fileRequestWaitsForEnd = false;

    // The progress windows made, in order; each records what it was shown.
    struct ProgressWindow : FileProgressView {
        void SetProgress(int percent) override { percents << percent; }
        void SetNote(const QString& note) override { notes << note; }
        void Release() override { released = true; }
        bool sending = false;
        QString fileName, peer;
        QPointer<CFileSocket> connection;
        QList<int> percents;
        QStringList notes;
        bool released = false;
    };
    FileProgressView* createFileProgressWindow(CFileSocket& connection, bool sending) override;
    std::vector<std::unique_ptr<ProgressWindow>> progressWindows;
};
