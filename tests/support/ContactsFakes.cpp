#include "ContactsFakes.h"

#include "contacts/Chatter.h"

QString ScriptedContactsUi::getOpenListPath(QObject*, const QString& start)
{
    openPathStarts << start;
    return TakeAnswer(openPathAnswers);
}

QString ScriptedContactsUi::getSaveListPath(QObject*, const QString& suggested)
{
    savePathSuggestions << suggested;
    return TakeAnswer(savePathAnswers);
}

bool ScriptedContactsUi::runPersonDialog(QObject*, PersonMode mode, CChatter* person, PersonEntry& entry)
{
    personCalls << PersonCall{mode, person};
    if (personAnswers.empty()) return false;
    const std::optional<PersonEntry> answer = personAnswers.front();
    personAnswers.pop_front();
    if (!answer) return false;
    entry = *answer;
    if (mode == PersonMode::Edit && person) {
        person->SetName(answer->name);
        person->SetId(answer->id);
        person->SetColor(answer->colour);
    }
    return true;
}
