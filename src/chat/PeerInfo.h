#pragma once

#include <QString>

// Who is at the other end of a chat connection. The ID may be the token that
// stands in for it (the peer's address), so it is only ever used as a key.
class CPeerInfo
{
public:
    CPeerInfo() = default;
    CPeerInfo(QString id, QString nickName, QString address, QString port);
    virtual ~CPeerInfo() = default;

    const QString& GetId() const { return m_id; }
    const QString& GetNickName() const { return m_nickName; }
    const QString& GetAddress() const { return m_address; }
    const QString& GetPort() const { return m_port; }
    void SetId(const QString& v) { m_id = v; }
    void SetNickName(const QString& v) { m_nickName = v; }
    void SetAddress(const QString& v) { m_address = v; }
    void SetPort(const QString& v) { m_port = v; }

private:
    QString m_id;
    QString m_nickName;
    QString m_address;
    QString m_port;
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
    CChatRequest(QString id, QString nickName, QString address, QString port, int outgoing);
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

private:
    int m_outgoing;
    bool m_private = false;
    bool m_sendRegrets = false;
    bool m_addToList = false;
    RequestDialogLink* m_dialog = nullptr;
};
