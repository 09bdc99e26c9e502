#pragma once

class CChatRequest;
class ContactBook;

// What the chat request dialog does with an answer, kept apart from its
// widgets so every way of answering (the dialog, scripted tests) records the
// same thing.
enum class ChatRequestAnswer { Yes, YesPrivately, No, NoSendRegrets };

// The dialog opens: private, send regrets and add to list start at 0.
void ResetChatRequestAnswer(CChatRequest& request);

// Whether "Add this person to the current list" is offered: not without a
// list, nor when the list already holds the asker (by ID, then address).
bool CanAddRequesterToList(const CChatRequest& request, const ContactBook* contacts);

// Records the answer (one flag), whether to add the asker, and adds the asker
// to the open list when asked (ID as ID, nick name as list name, colour 0),
// also with a refusal. Returns the dialog's result: 1 for Yes, 2 for No.
int RecordChatRequestAnswer(CChatRequest& request, ChatRequestAnswer answer, bool addToList, ContactBook* contacts);
