#pragma once

#include "base/threads/LockedObjectList.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class AdCache;
class ByteBudget;
class QTcpSocket;
class CAdSocket;

// The open ad connections; each removes itself when it is destroyed.
using AdConnections = LockedObjectList<CAdSocket>;

// One connection of an ad server (the wire format is in AdRecord.h). The
// header is taken once its 72 bytes are there; the reply says whether the ad
// is stored already; the record is taken once the header's record length of
// bytes has come, stored and shown, and the connection ends. Bytes that came
// together with the header, before the reply, are dropped: a server must wait
// for the reply. Nothing about a connection is ever reported to the user.
class CAdSocket : public QObject
{
    Q_OBJECT
public:
    enum class Stage { Finished = 0, Header = 1, Record = 2 };

    struct Context {
        AdCache& cache;
        AdConnections& connections;
        // Hands a whole 17088-byte record to whoever shows ads.
        std::function<void(const QByteArray&)> show;
        // A stage not completed within this time closes the connection.
        const std::chrono::milliseconds& stageTimeout;
        // Where the record's bytes are charged while they come (null: nowhere).
        ByteBudget* pendingBytes;
    };

    // Takes over an accepted connection (socket becomes its child).
    CAdSocket(const Context& context, QTcpSocket* socket, QObject* parent = nullptr);
    ~CAdSocket() override;
    // Closes the connection at once and destroys this object (later).
    void Close();

    Stage stage() const { return m_stage; }
    int expected() const { return m_expected; }
    qsizetype buffered() const { return m_buffer.size(); }

private:
    void OnReceive();
    void OnClose();
    void StageStep();
    void TakeHeader();
    void TakeRecord();
    void Finish();
    void Destroy();
    void startStageTimer();
    void releaseCharge();

    Context m_context;
    QTcpSocket* m_socket;
    QByteArray m_header;
    Stage m_stage = Stage::Header;
    int m_expected;
    bool m_compressed = false;
    QByteArray m_name;
    QByteArray m_buffer;
    QTimer m_stageTimer;
    qint64 m_charged = 0;
    bool m_destroyed = false;
};
