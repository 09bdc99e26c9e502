#pragma once

#include "history/LogLines.h"

#include <QFont>
#include <QString>

#include <vector>

// A person of the open contact list, as the History window names and
// colours their log.
struct HistoryPerson {
    QString logName;  // the log's file name without ".txt"
    QString label;    // "List name (ID)"
    unsigned colour = 0;

    bool operator==(const HistoryPerson&) const = default;
};

// What the History window needs from the rest of the program; the windows
// layer implements it over the program's services.
class HistorySources
{
public:
    virtual ~HistorySources() = default;
    // The people of the open list.
    virtual std::vector<HistoryPerson> people() const = 0;
    // The user's nick name and chat colour (the peer colour is filled in per log).
    virtual LogColours ownColours() const = 0;
    // The chat windows' font and tab stop (in pixels).
    virtual QFont chatFont() const = 0;
    virtual qreal tabStop() const = 0;
    // Whether conversations are being logged now.
    virtual bool loggingOn() const = 0;
};
