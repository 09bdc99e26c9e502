#pragma once

#include "base/text/ByteText.h"

#include <QString>

// Who is at the other end of a chat connection. The ID may be the token that
// stands in for it (the peer's address), so it is only ever used as a key.
// The four texts keep the bytes the peer sent (see ByteText): what goes back
// to peers, and every comparison, uses those bytes.
class CPeerInfo
{
public:
    CPeerInfo() = default;
    // Texts as a peer sent them.
    CPeerInfo(ByteText id, ByteText nickName, ByteText address, ByteText port);
    // Texts typed or made here.
    CPeerInfo(const QString& id, const QString& nickName, const QString& address, const QString& port);
    virtual ~CPeerInfo() = default;

    const ByteText& GetId() const { return m_id; }
    const ByteText& GetNickName() const { return m_nickName; }
    const ByteText& GetAddress() const { return m_address; }
    const ByteText& GetPort() const { return m_port; }
    void SetId(const ByteText& v) { m_id = v; }
    void SetNickName(const ByteText& v) { m_nickName = v; }
    void SetAddress(const ByteText& v) { m_address = v; }
    void SetPort(const ByteText& v) { m_port = v; }
    void SetId(const QString& v) { m_id = ByteText(v); }
    void SetNickName(const QString& v) { m_nickName = ByteText(v); }
    void SetAddress(const QString& v) { m_address = ByteText(v); }
    void SetPort(const QString& v) { m_port = ByteText(v); }

private:
    ByteText m_id;
    ByteText m_nickName;
    ByteText m_address;
    ByteText m_port;
};

// The dialog answering a request, as the request sees it: when the request
// is destroyed first, it tells the dialog, which ends its modal loop with 3.
class RequestDialogLink
{
public:
    virtual ~RequestDialogLink() = default;
    virtual void requestDestroyed() = 0;
};

// A chat request: an outgoing one, an incoming one, or one that came by mail.
class CChatRequest : public CPeerInfo
{
public:
    CChatRequest(ByteText id, ByteText nickName, ByteText address, ByteText port, int outgoing);
    CChatRequest(const QString& id, const QString& nickName, const QString& address, const QString& port, int outgoing);
    ~CChatRequest() override;
    CChatRequest(const CChatRequest&) = delete;
    CChatRequest& operator=(const CChatRequest&) = delete;

    bool GetPrivate() const { return m_private; }
    bool GetSendRegrets() const { return m_sendRegrets; }
    bool GetAddToList() const { return m_addToList; }
    int GetOutgoing() const { return m_outgoing; }
    void SetPrivate(bool v) { m_private = v; }
    void SetSendRegrets(bool v) { m_sendRegrets = v; }
    void SetAddToList(bool v) { m_addToList = v; }
    void SetDialog(RequestDialogLink* dialog) { m_dialog = dialog; }
    RequestDialogLink* GetDialog() const { return m_dialog; }
    // Whether the request came encrypted, in words, as the dialog shows it
    // (empty: encryption is off, nothing is said).
    const QString& security() const { return m_security; }
    void setSecurity(const QString& words) { m_security = words; }

private:
    QString m_security;
    int m_outgoing;
    bool m_private = false;
    bool m_sendRegrets = false;
    bool m_addToList = false;
    RequestDialogLink* m_dialog = nullptr;
};
