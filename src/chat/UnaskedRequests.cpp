#include "chat/UnaskedRequests.h"

#include "chat/ChatTexts.h"

#include <algorithm>
#include <utility>

UnaskedRequests::UnaskedRequests(std::function<void(const QString&)> tell, QObject* parent)
    : QObject(parent)
    , m_tell(std::move(tell))
{
    for (QTimer* t : {&m_quiet, &m_latest}) {
        t->setSingleShot(true);
        connect(t, &QTimer::timeout, this, &UnaskedRequests::tellNow);
    }
    m_quiet.setInterval(QuietMs);
    m_latest.setInterval(LatestMs);
}

void UnaskedRequests::note(const QString& id, const QString& nickName, const QString& address)
{
    const QString shortId = id.left(MaxNameLength), shortNick = nickName.left(MaxNameLength);
    auto same = [&](const Sender& s) {
        return s.address == address && s.id.compare(shortId, Qt::CaseInsensitive) == 0 && s.nickName == shortNick;
    };
    if (auto it = std::find_if(m_senders.begin(), m_senders.end(), same); it != m_senders.end()) {
        ++it->count;
    } else if (int(m_senders.size()) < MaxSenders) {
        m_senders.push_back(Sender{shortId, shortNick, address, 1});
    } else {
        ++m_others;
    }
    m_quiet.start();
    if (!m_latest.isActive()) m_latest.start();
}

void UnaskedRequests::tellNow()
{
    m_quiet.stop();
    m_latest.stop();
    const std::vector<Sender> senders = std::exchange(m_senders, {});
    const int others = std::exchange(m_others, 0);
    if (!m_tell) return;
    for (const Sender& s : senders) {
        m_tell(s.count == 1 ? ChatText::UnaskedRequest.arg(s.id, s.nickName, s.address)
                            : ChatText::UnaskedRequests.arg(QString::number(s.count), s.id, s.nickName, s.address));
    }
    if (others > 0) m_tell(ChatText::UnaskedOthers.arg(others));
}
