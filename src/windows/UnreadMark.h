#pragma once

#include <QObject>
#include <QString>

class QWidget;

// The unread count in a top-level window's title ("(2) Parlino - bob")
// while peers' lines arrive that the user has not seen, cleared when the
// window is activated. The main window and every private chat window carry
// one; it is a child of its window and watches the window's activation.
class UnreadMark : public QObject
{
    Q_OBJECT
public:
    explicit UnreadMark(QWidget* window);

    // The mark of that top-level window, or null.
    static UnreadMark* of(const QWidget* window);

    // The title without the count.
    void setTitle(const QString& title);
    QString title() const { return m_title; }
    int count() const { return m_count; }
    // The window is not the one the user works in: what arrives now is unseen.
    bool unseen() const;
    // More unseen lines (the title changes once).
    void addUnread(int lines = 1);
    void clear();

Q_SIGNALS:
    // The user brought the window up: whatever waited in it has been seen.
    void seen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showTitle();

    QWidget* m_window;
    QString m_title;
    int m_count = 0;
};

// Brings a top-level window up in front of the user: shown, restored when
// minimised, raised and activated.
void RaiseWindow(QWidget* window);
