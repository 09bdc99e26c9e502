#pragma once

#include <QString>

// File sizes as people read them, in the user's language: "28.6 MB" (units
// of 1,024, as desktops show them), and with the exact count,
// "28.6 MB (30,000,000 bytes)". Below 1 KB the count alone.
QString ShortDataSize(qint64 bytes);
QString ReadableDataSize(qint64 bytes);
// "12.3 MB of 28.6 MB (30,000,000 bytes)": how far a transfer is.
QString DataSizeProgress(qint64 done, qint64 total);
