/*
 * Stores the user's answer as flags on the request and returns the number
 * CChatSocket::answerRequest acts on. ResetChatRequestAnswer has to run first, because each answer
 * sets just one of the private and regrets flags and leaves the other as it was.
 */
#include "chat/ChatRequestAnswer.h"

#include "chat/ContactBook.h"
#include "chat/PeerInfo.h"

void ResetChatRequestAnswer(CChatRequest& request)
{
    request.SetPrivate(false);
    request.SetSendRegrets(false);
    request.SetAddToList(false);
}

bool CanAddRequesterToList(const CChatRequest& request, const ContactBook* contacts)
{
    return contacts && !contacts->HoldsContact(request.GetId());
}

int RecordChatRequestAnswer(CChatRequest& request, ChatRequestAnswer answer, bool addToList, ContactBook* contacts)
{
    switch (answer) {
    case ChatRequestAnswer::Yes:
        request.SetPrivate(false);
        break;
    case ChatRequestAnswer::YesPrivately:
        request.SetPrivate(true);
        break;
    case ChatRequestAnswer::No:
        request.SetSendRegrets(false);
        break;
    case ChatRequestAnswer::NoSendRegrets:
        request.SetSendRegrets(true);
        break;
    }
    request.SetAddToList(addToList);
    if (addToList) {
        // Without an open list the flag above stays set but nobody is added.
        if (contacts) contacts->AddContactFromChat(request.GetId(), request.GetNickName(), 0);
    }
    const bool accepted = answer == ChatRequestAnswer::Yes || answer == ChatRequestAnswer::YesPrivately;
    // Never 3, which handleRqst takes as a request that ended unanswered.
    return accepted ? 1 : 2;
}
