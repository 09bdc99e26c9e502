/*
 * Turns people into CChatter records that ListFile serialises to disk, and reads files back as raw
 * bytes.
 */
#include "ProgramFiles.h"

#include "contacts/Chatter.h"
#include "contacts/ListFile.h"

#include <QFile>

#include <memory>

bool WriteListFile(const QString& path, const QList<ListPerson>& people)
{
    ListFile::Records records;
    for (const ListPerson& person : people) {
        auto c = std::make_unique<CChatter>();
        c->SetName(person.name);
        c->SetId(person.id);
        c->SetColor(person.colour);
        records.push_back(std::move(c));
    }
    QFile f(path);
    // WriteOnly empties an existing file first; writing zero bytes counts as failure.
    return f.open(QIODevice::WriteOnly) && f.write(ListFile::Write(records)) > 0;
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    // A log not yet created reads as empty, so callers can poll for its text.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
