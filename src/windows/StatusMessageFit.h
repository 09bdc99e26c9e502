#pragma once

#include <QObject>
#include <QString>

class QStatusBar;

// A status bar message longer than the room left of the bar's panes ends in
// "..." where it is cut (the bar itself cuts it mid-word, which can say
// something else), and stands whole in the bar's tooltip; it is fitted again
// when the bar's width changes. Installed on the bar, which owns it.
class StatusMessageFit : public QObject
{
    Q_OBJECT
public:
    explicit StatusMessageFit(QStatusBar* bar);

    // The message as it was given, before it was fitted.
    const QString& wholeMessage() const { return m_whole; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void messageChanged(const QString& text);
    void fit();
    int room() const;

    QStatusBar* m_bar;
    QString m_whole;
    QString m_shown;
};
