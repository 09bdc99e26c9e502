#include "AlertsFakes.h"

bool ScriptedAlertsUi::runSendAlertDialog(QObject*, SendAlertEntry& entry)
{
    sendAlertCalls << entry;
    if (sendAlertAnswers.empty()) return false;
    const std::optional<SendAlertEntry> answer = sendAlertAnswers.front();
    sendAlertAnswers.pop_front();
    if (!answer) return false;
    entry.choice = answer->choice;
    entry.sendToAll = answer->sendToAll;
    entry.text = answer->text;
    return true;
}

bool ScriptedAlertsUi::showAlertDialog(const AlertDisplay& alert, std::function<void()> closed)
{
    alertWindows.push_back(AlertWindow{alert, std::move(closed), true});
    return true;
}

void ScriptedAlertsUi::closeAlertWindow(size_t index)
{
    AlertWindow& w = alertWindows.at(index);
    if (!w.open) return;
    w.open = false;
    if (w.close) w.close();
}
