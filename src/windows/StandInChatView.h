#pragma once

#include "app/ChatViewApi.h"

#include <QWidget>

#include <deque>
#include <mutex>

class QLineEdit;
class QTextEdit;

// A plain chat view until the real chat windows arrive: a read-only
// transcript above an entry line. Enter shows the typed line under the
// NickName setting in the chat colour and sends it through the connection.
// The group chat view and every private window's view are one of these.
class StandInChatView : public QWidget, public IChatView
{
    Q_OBJECT
public:
    explicit StandInChatView(QWidget* parent = nullptr);
    ~StandInChatView() override;

    // From any thread; lines reach the transcript on the UI thread, in the
    // order they were added. Text is inserted as plain text, never markup.
    void AddLine(const QString& name, const QString& text, unsigned colour) override;
    void FocusEntry() override;
    bool CloseFrame() override;
    CChatSocket* GetConnection() const override { return m_connection; }
    void SetConnection(CChatSocket* connection) override { m_connection = connection; }
    QFile* GetLogFile() const override { return m_logFile; }
    void SetLogFile(QFile* file) override;
    void WriteLog(const QString& text) override;

    // A typed line: shown and sent.
    void SendText(const QString& text);
    // The window this view closes with CloseFrame; none for the group view.
    void setFrame(QWidget* frame) { m_frame = frame; }
    QTextEdit* transcript() const { return m_transcript; }
    QLineEdit* entry() const { return m_entry; }

private:
    struct Line {
        QString name, text;
        unsigned colour;
    };
    void drainLines();
    void addLineNow(const Line& line);
    // Closes and ends the connection, which this view then forgets.
    void releaseConnection();

    QTextEdit* m_transcript;
    QLineEdit* m_entry;
    QWidget* m_frame = nullptr;
    CChatSocket* m_connection = nullptr;
    QFile* m_logFile = nullptr;
    std::mutex m_linesMutex;
    std::deque<Line> m_lines;
};

// A private chat window: a top-level window titled "Parlino - " and the
// peer, holding one chat view. Closing it ends the chat without QUIT.
class StandInPrivateChatFrame : public QWidget
{
    Q_OBJECT
public:
    explicit StandInPrivateChatFrame(const QString& title);
    StandInChatView* view() const { return m_view; }

private:
    StandInChatView* m_view;
};
