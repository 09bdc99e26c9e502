#include "ChatCheck.h"

#include "DesktopSession.h"

#include "ProgramFiles.h"

#include "contacts/Chatter.h"
#include "contacts/ListFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

namespace {

constexpr int kLineWaitMs = 10000;
// More than the program lets wait at once (its prompt queue and the one shown).
constexpr int kMostBoxes = 40;

bool logHolds(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
}

// Milliseconds until the log holds text, the event loop running meanwhile
// (the flood's own sockets go on), or -1.
qint64 waitForLine(const QString& log, const QByteArray& text, const QElapsedTimer& since)
{
    while (since.elapsed() < kLineWaitMs) {
        if (logHolds(log, text)) return since.elapsed();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return -1;
}

}  // namespace

ChatCheck::ChatCheck() = default;
ChatCheck::~ChatCheck() = default;

namespace {

// A program of the check: its settings, and a list holding the flooded program.
bool prepare(ProgramRun& run, const char* id, const char* nick, const QString& targetAddress, QString* list)
{
    run.writeSettings({{"EmailAddress", id}, {"NickName", nick}, {"useDirectory", "0"}, {"loggingOn", "1"}});
    ListFile::Records records;
    auto contact = std::make_unique<CChatter>();
    contact->SetName(QStringLiteral("Target"));
    contact->SetId(targetAddress);
    records.push_back(std::move(contact));
    *list = run.home() + QLatin1Char('/') + QString::fromLatin1(nick).toLower() + QStringLiteral(".pnl");
    QFile f(*list);
    return f.open(QIODevice::WriteOnly) && f.write(ListFile::Write(records)) > 0;
}

}  // namespace

bool ChatCheck::open(const QString& program, const QString& targetAddress, const QString& otherAddress,
                     const QString& askerAddress, const QString& targetLogs, QString* why)
{
    auto fail = [why](const char* reason) {
        if (why) *why = QString::fromLatin1(reason);
        return false;
    };
    m_session = std::make_unique<DesktopSession>();
    m_session->useDisplay(qEnvironmentVariable("DISPLAY"));
    if (m_session->display().isEmpty()) return fail("no X display");
    m_other = std::make_unique<ProgramRun>(*m_session, QStringLiteral("other"));
    m_asker = std::make_unique<ProgramRun>(*m_session, QStringLiteral("asker"));
    QString list, askerList;
    if (!prepare(*m_other, "other@example.org", "Other", targetAddress, &list)
        || !prepare(*m_asker, "asker@example.org", "Asker", targetAddress, &askerList))
        return fail("no list file");
    if (!m_other->start(program, {QStringLiteral("--listen-address"), otherAddress, list}))
        return fail("the other program did not start");
    if (!m_asker->start(program, {QStringLiteral("--listen-address"), askerAddress, askerList}))
        return fail("the asking program did not start");
    m_askerWindow = m_session->waitForWindow(QStringLiteral("^asker.pnl - Parlino$"), 30000);
    if (m_askerWindow.isEmpty()) return fail("the asking program's window did not open");
    m_askerLog = m_asker->logsFolder() + QStringLiteral("/Group Chat Log.txt");
    m_otherWindow = m_session->waitForWindow(QStringLiteral("^other.pnl - Parlino$"), 30000);
    if (m_otherWindow.isEmpty()) return fail("the other program's window did not open");
    // Its one contact selected, a chat asked for, and the question before it answered.
    if (!m_session->key(m_otherWindow, QStringLiteral("F6 ctrl+a ctrl+t"))) return fail("xdotool failed");
    const QString ask = m_session->waitForWindow(QStringLiteral("^Parlino$"), 15000);
    if (ask.isEmpty() || !m_session->key(ask, QStringLiteral("Return"))) return fail("no question before the chat");
    // The flooded program's user says Yes.
    const QString request = m_session->waitForWindow(QStringLiteral("^Chat Request!$"), 15000);
    if (request.isEmpty() || !m_session->key(request, QStringLiteral("Return")))
        return fail("the flooded program was not asked");
    m_targetWindow = m_session->waitForWindow(QStringLiteral("^(\\([0-9]+\\) )?Parlino - other@example.org$"), 15000);
    if (m_targetWindow.isEmpty()) return fail("the flooded program's chat window did not open");
    m_targetLog = targetLogs + QStringLiteral("/other@example.org.txt");
    m_otherLog = m_other->logsFolder() + QStringLiteral("/Group Chat Log.txt");
    QElapsedTimer t;
    t.start();
    if (waitForLine(m_otherLog, "Parlino session initiated with:", t) < 0) return fail("the chat did not start");
    return true;
}

bool ChatCheck::pressReturn(QElapsedTimer& sent) const
{
    // Into the window that typing focused. The line is often in the log
    // before xdotool has ended, so the clock starts as xdotool is started.
    bool ok = false;
    sent.start();
    m_session->xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")}, &ok);
    return ok;
}

ChatCheck::Request ChatCheck::newRequest()
{
    Request r;
    // Its one contact selected, a chat asked for, the question before it answered.
    if (!m_session->key(m_askerWindow, QStringLiteral("F6 ctrl+a ctrl+t"))) return r;
    const QString ask = m_session->waitForWindow(QStringLiteral("^Parlino$"), 15000);
    QElapsedTimer t;
    t.start();
    if (ask.isEmpty() || !m_session->key(ask, QStringLiteral("Return"))) return r;
    // The flooded program's user answers the boxes and requests that come
    // first (Return: OK, or Yes) until the asker's chat has begun.
    const QByteArray begun = "Parlino session initiated with:";
    const auto chats = [&] { return int(QString::fromUtf8(FileBytes(m_askerLog)).count(QString::fromLatin1(begun))); };
    while (t.elapsed() < 60000 && r.answeredFirst < kMostBoxes) {
        if (chats() > m_askerChats) {
            r.ms = t.elapsed();
            break;
        }
        const QStringList boxes =
            m_session->waitForWindows(QStringLiteral("^(Chat Error|Chat Request!|Chat Terminated)$"), 500);
        if (boxes.isEmpty()) continue;
        if (m_session->key(boxes.first(), QStringLiteral("Return"))) ++r.answeredFirst;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (r.ms < 0) return r;
    m_askerChats = chats();
    // The one it took is its own; the count is of those before it.
    --r.answeredFirst;
    // The asker stops chatting (Ctrl+K, and Yes to its question), so no chat
    // is left open for the figures; the flooded program's user closes the
    // box that says so.
    if (m_session->key(m_askerWindow, QStringLiteral("ctrl+k"))) {
        const QString stop = m_session->waitForWindow(QStringLiteral("^Parlino$"), 15000);
        if (!stop.isEmpty()) m_session->key(stop, QStringLiteral("Return"));
        const QString ended = m_session->waitForWindow(QStringLiteral("^Chat Terminated$"), 15000);
        if (!ended.isEmpty()) m_session->key(ended, QStringLiteral("Return"));
    }
    return r;
}

ChatCheck::Exchange ChatCheck::exchange(const QString& tag)
{
    Exchange e;
    const QString toTarget = QStringLiteral("to target %1").arg(tag);
    const QString fromTarget = QStringLiteral("from target %1").arg(tag);
    QElapsedTimer t;
    if (m_session->type(m_otherWindow, toTarget) && pressReturn(t)) {
        e.toTarget = waitForLine(m_targetLog, toTarget.toUtf8(), t);
    }
    // Notices the flood caused are modal, so the user closes them before he
    // can type, as many as there are; requests of the flood he refuses.
    for (; e.boxesClosed < kMostBoxes; ++e.boxesClosed) {
        const QStringList boxes =
            m_session->waitForWindows(QStringLiteral("^(Chat Error|Chat Request!|Chat Terminated)$"), 1500);
        if (boxes.isEmpty()) break;
        const bool request = m_session->windowTitle(boxes.first()) == QLatin1String("Chat Request!");
        if (!m_session->key(boxes.first(), request ? QStringLiteral("Escape") : QStringLiteral("Return"))) break;
    }
    if (m_session->type(m_targetWindow, fromTarget) && pressReturn(t)) {
        e.fromTarget = waitForLine(m_otherLog, fromTarget.toUtf8(), t);
    }
    return e;
}
