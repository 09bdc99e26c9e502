#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Files the end-to-end tests hand to a program and read back from it.

// One person of a list file; colour 0 is a person's colour when none is set.
struct ListPerson {
    QString name;
    QString id;
    unsigned colour = 0;
};

// Writes a list file of those people; false when it could not be written.
bool WriteListFile(const QString& path, const QList<ListPerson>& people);
inline bool WriteListFile(const QString& path, const QString& name, const QString& id, unsigned colour = 0)
{
    return WriteListFile(path, {ListPerson{name, id, colour}});
}

// The whole file (a log, a received file); empty when it cannot be read.
QByteArray FileBytes(const QString& path);
