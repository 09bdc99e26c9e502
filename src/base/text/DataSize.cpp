#include "base/text/DataSize.h"

#include <QLocale>

namespace {

QString byteCount(qint64 bytes)
{
    const QLocale locale;
    return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(locale.toString(bytes));
}

}  // namespace

QString ShortDataSize(qint64 bytes)
{
    if (bytes < 1024) return byteCount(bytes);
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QString ReadableDataSize(qint64 bytes)
{
    if (bytes < 1024) return byteCount(bytes);
    return QStringLiteral("%1 (%2)").arg(ShortDataSize(bytes), byteCount(bytes));
}

QString DataSizeProgress(qint64 done, qint64 total)
{
    return QStringLiteral("%1 of %2").arg(ShortDataSize(done), ReadableDataSize(total));
}
