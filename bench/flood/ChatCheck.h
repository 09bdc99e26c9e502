#pragma once

#include <QElapsedTimer>
#include <QString>

#include <memory>

class DesktopSession;
class ProgramRun;

// A real chat with the flooded program, kept up while the flood runs: another
// Parlino program on the same X display asks it for a chat, the flooded
// program's user says Yes, and then each side types a line (through xdotool,
// as a user would) and the line is looked for in the other side's log. The
// flooded program's user first closes the notice boxes the flood left open.
// A third program makes a new chat request in every phase: the flooded
// program's user answers what comes, as it comes, until that request is
// there and taken.
class ChatCheck
{
public:
    struct Exchange {
        // Milliseconds from the Return key (xdotool's start included) until
        // the line was in the other side's log, or -1 when it was not there
        // within the time allowed.
        qint64 toTarget = -1;
        qint64 fromTarget = -1;
        // "Chat Error" boxes the flooded program's user closed before typing.
        int boxesClosed = 0;
    };

    ChatCheck();
    ~ChatCheck();

    // Starts the other program (program, at otherAddress, with the flooded
    // program's address as its one contact) on the display in $DISPLAY and
    // opens the chat. targetLogs is the flooded program's log folder. False,
    // with a reason, when the chat could not be opened.
    // The third program starts at askerAddress.
    bool open(const QString& program, const QString& targetAddress, const QString& otherAddress,
              const QString& askerAddress, const QString& targetLogs, QString* why);
    // One line each way, marked with tag.
    Exchange exchange(const QString& tag);

    struct Request {
        // Milliseconds from the asker's Return on its question until its
        // chat had begun (the flooded program's user said Yes), or -1.
        qint64 ms = -1;
        // Boxes and other requests the flooded program's user answered first.
        int answeredFirst = 0;
    };
    // A new chat request of the third program.
    Request newRequest();

private:
    bool pressReturn(QElapsedTimer& sent) const;

    std::unique_ptr<DesktopSession> m_session;
    std::unique_ptr<ProgramRun> m_other;
    std::unique_ptr<ProgramRun> m_asker;
    QString m_askerWindow;
    QString m_askerLog;
    int m_askerChats = 0;
    QString m_targetLog;
    QString m_otherLog;
    QString m_otherWindow;
    QString m_targetWindow;
};
