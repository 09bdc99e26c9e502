#include "FileFakes.h"

#include "ChatFakes.h"

QString ScriptedFileUi::getSendFilePath(QObject*)
{
    ++sendFileDialogs;
    return TakeAnswer(sendFileAnswers);
}

QString ScriptedFileUi::getSaveFilePath(const QString& suggestedName)
{
    saveFileSuggestions << suggestedName;
    return TakeAnswer(saveFileAnswers);
}

int ScriptedFileUi::runFileRequestDialog(FileOffer& offer)
{
    fileRequests << SeenOffer{offer.id, offer.fileName, offer.size, offer.security};
    auto link = std::make_unique<ScriptedDialogLink>();
    offer.dialog = link.get();
    if (onFileRequest) onFileRequest(offer);
    if (fileRequestWaitsForEnd) link->waitForEnd();
    if (link->gone) return 3;
    offer.dialog = nullptr;
    return TakeAnswer(fileRequestAnswers, 2);
}

FileProgressView* ScriptedFileUi::createFileProgressWindow(CFileSocket& connection, bool sending)
{
    auto window = std::make_unique<ProgressWindow>();
    window->sending = sending;
    window->fileName = connection.GetFileName();
    window->peer = connection.GetPeerName();
    window->connection = &connection;
    progressWindows.push_back(std::move(window));
    return progressWindows.back().get();
}
