#include "base/widgets/ChatFont.h"

#include <QFontDatabase>
#include <QStringList>

bool HasFontFamily(const QString& face)
{
    return !face.isEmpty() && QFontDatabase::families().contains(face, Qt::CaseInsensitive);
}

QString ChatFontFamily(const QString& face)
{
    if (HasFontFamily(face)) return face;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}
