#pragma once

#include <QString>

#include <unordered_map>

class ChatViewApi;
class QFile;

// Which conversation log each chat view's lines go to, and their writing:
// the chat engine writes every line a view shows to that view's log as the
// line arrives or is sent (views only show). A view takes the first log
// offered to it, the group chat view the group log; a log belongs to its
// connection, and one that goes is forgotten here first. UI thread only.
class ViewLogs
{
public:
    // The first log offered to a view is its log (true); later offers are
    // ignored (false).
    bool attach(const ChatViewApi* view, QFile* log);
    QFile* logOf(const ChatViewApi* view) const;
    void forgetView(const ChatViewApi* view);
    void forgetLog(const QFile* log);

    // A line as the view shows it (name, colon, tab, text), on a line of its
    // own after the view's earlier lines; the view has had a line from now on.
    // False when the view's log did not take it (see reportFailure).
    bool writeLine(const ChatViewApi* view, const QString& name, const QString& text);
    // Text as it is (a header); false as above.
    bool write(const ChatViewApi* view, const QString& text);
    // The view's note that its log could not be written, once per view; empty
    // when it was given already.
    QString failureNote(const ChatViewApi* view);

private:
    struct Entry {
        QFile* log = nullptr;
        bool hadLine = false;
        bool failureNoted = false;
    };
    std::unordered_map<const ChatViewApi*, Entry> m_views;
};
