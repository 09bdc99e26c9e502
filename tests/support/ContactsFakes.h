#pragma once

// A fake of the contact list's user interface: the list file dialogs and the
// person dialog, answering from a script.
#include "Fakes.h"
#include "contacts/ContactsUi.h"

class ScriptedContactsUi : public ContactsUi
{
public:
    // The list file dialogs: the next answers in order (empty: cancelled); with
    // none left, cancelled. Records where each dialog started.
    QString getOpenListPath(QObject* owner, const QString& start) override;
    QString getSaveListPath(QObject* owner, const QString& suggested) override;
    std::deque<QString> openPathAnswers;
    std::deque<QString> savePathAnswers;
    QStringList openPathStarts;
    QStringList savePathSuggestions;

    // The person dialog: the next answers in order (nullopt: cancelled); with
    // none left, cancelled. In Edit mode an answer is written into the person,
    // as the dialog does.
    bool runPersonDialog(QObject* owner, PersonMode mode, CChatter* person, PersonEntry& entry) override;
    struct PersonCall {
        PersonMode mode;
        CChatter* person;
    };
    std::deque<std::optional<PersonEntry>> personAnswers;
    QList<PersonCall> personCalls;
};
