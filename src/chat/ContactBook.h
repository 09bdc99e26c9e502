#pragma once

#include "base/text/ByteText.h"

// What the chat engine needs of the open contact list: a contact's colour
// and adding the person who asked. The contact list document implements it.
// Keys and names are a peer's texts, compared and stored as their bytes.
class ContactBook
{
public:
    virtual ~ContactBook() = default;
    // The colour of the first contact whose ID, then address, equals key
    // without regard to case; 0 (black) when none.
    virtual unsigned ContactColour(const ByteText& key) const = 0;
    // Whether a contact's ID or address equals key without regard to case.
    virtual bool HoldsContact(const ByteText& key) const = 0;
    // Appends a person, as Add Person does.
    virtual void AddContactFromChat(const ByteText& id, const ByteText& name, unsigned colour) = 0;
};
