#pragma once

#include "history/widgets/HistorySources.h"

#include <QObject>
#include <QPointer>

class CHistoryWindow;
class QWidget;
struct WindowServices;

// The main window's History window: made the first time it is asked for,
// kept (with what it has read of the logs) while the main window lives, and
// named and coloured from the open list and the chat settings.
class HistoryOpener : public QObject, public HistorySources
{
    Q_OBJECT
public:
    HistoryOpener(const WindowServices& services, QWidget* mainWindow);
    ~HistoryOpener() override;

    // Brings the window up: the person's conversations for an ID, else as
    // it was left.
    void show(const QString& personId = QString());
    // The window, once it was made.
    CHistoryWindow* window() const;

    std::vector<HistoryPerson> people() const override;
    LogColours ownColours() const override;
    QFont chatFont() const override;
    qreal tabStop() const override;
    bool loggingOn() const override;

private:
    const WindowServices& m_services;
    QWidget* m_mainWindow;
    QPointer<CHistoryWindow> m_window;
};
