#pragma once

#include "base/text/ByteText.h"

#include <QString>

#include <cstdint>

class CChatSocket;
class CChatRequest;
class ChatConnections;

// One person of the contact list: the list name, the ID, what the directory
// last reported (address and chat port), the chat colour and the state shown
// by the list's icon.
class CChatter
{
public:
    // Display states, also the index of the person's icon.
    enum State : int {
        Offline = 0,
        OfflineRequested = 1,
        OfflineChatting = 2,
        Online = 3,
        OnlineRequested = 4,
        OnlineChatting = 5,
    };

    CChatter() = default;
    virtual ~CChatter() = default;

    int GetState() const { return m_state; }
    // Name and ID keep the bytes they were read as (see ByteText).
    const ByteText& GetName() const { return m_name; }
    const ByteText& GetId() const { return m_id; }
    const QString& GetAddress() const { return m_address; }
    int GetPort() const { return m_port; }
    unsigned GetColor() const { return m_colour; }
    void SetState(int state) { m_state = state; }
    void SetName(const ByteText& name) { m_name = name; }
    void SetId(const ByteText& id) { m_id = id; }
    // A text as the user typed it: one that reads as before keeps its bytes,
    // an edited one becomes UTF-8.
    void SetName(const QString& name) { setTyped(m_name, name); }
    void SetId(const QString& id) { setTyped(m_id, id); }
    void SetAddress(const QString& address) { m_address = address; }
    void SetPort(int port) { m_port = port; }
    void SetColor(unsigned colour) { m_colour = colour; }

    // Not interpreted; values read from a list file are written back unchanged.
    std::int32_t reserved[3] = {0, 0, 0};

    // The person's connections and queued mailed request: looked up by ID,
    // then by address (for peers whose ID token is their address).
    CChatSocket* GetGroupConnection(const ChatConnections& connections) const;
    CChatSocket* GetPrivateConnection(const ChatConnections& connections) const;
    CChatRequest* GetQueuedRequest(const ChatConnections& connections) const;

    bool isOnline() const { return !m_address.isEmpty(); }

private:
    static void setTyped(ByteText& field, const QString& typed)
    {
        if (typed != field.text()) field = ByteText(typed);
    }

    int m_state = Offline;
    ByteText m_name;
    ByteText m_id;
    QString m_address;
    int m_port = 0;
    unsigned m_colour = 0;
};
