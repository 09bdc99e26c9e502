#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

// Chat requests the user could not be asked about, because the prompt queue
// had no place for them (too many questions waiting, or the sender's share
// used up). Each was answered REGR at once, so the asker's program says so;
// the user is told afterwards, one line per sender, once the requests have
// stopped for a moment (QuietMs), or LatestMs after the first at the latest,
// so a flood of them makes a few lines and not one per request. At most
// MaxSenders senders are named, each ID and nick name cut to MaxNameLength;
// the requests of further senders are only counted.
class UnaskedRequests : public QObject
{
    Q_OBJECT
public:
    static constexpr int QuietMs = 2000;
    static constexpr int LatestMs = 30'000;
    static constexpr int MaxSenders = 8;
    static constexpr int MaxNameLength = 256;

    // tell: adds one line for the user (the group chat window).
    explicit UnaskedRequests(std::function<void(const QString&)> tell, QObject* parent = nullptr);

    void note(const QString& id, const QString& nickName, const QString& address);
    // What was noted, told now.
    void tellNow();

private:
    struct Sender {
        QString id, nickName, address;
        int count = 0;
    };
    std::function<void(const QString&)> m_tell;
    std::vector<Sender> m_senders;
    int m_others = 0;
    QTimer m_quiet;
    QTimer m_latest;
};
