#pragma once

// A fake of the alerts' user interface: the Send Alert dialog and the Alert!
// windows.
#include "Fakes.h"
#include "alerts/AlertsUi.h"

class ScriptedAlertsUi : public AlertsUi
{
public:
    // The Send Alert dialog: the next answers in order (nullopt: cancelled;
    // an answer sets choice, sendToAll and text); with none left, cancelled.
    // sendAlertCalls holds what each dialog was opened with.
    bool runSendAlertDialog(QObject* owner, SendAlertEntry& entry) override;
    std::deque<std::optional<SendAlertEntry>> sendAlertAnswers;
    QList<SendAlertEntry> sendAlertCalls;
    // The Alert! windows: each stays open until the test closes it.
    bool showAlertDialog(const AlertDisplay& alert, std::function<void()> closed) override;
    struct AlertWindow {
        AlertDisplay alert;
        std::function<void()> close;
        bool open = true;
    };
    std::vector<AlertWindow> alertWindows;
    // Closes the window (as its close box does).
    void closeAlertWindow(size_t index);
};
