#pragma once

#include <QString>

// The texts of the main frame, its status bar and the About box.
namespace WindowText {
inline const QString ProductName = QStringLiteral("Parlino");
// After a brand's name: "Acme by Parlino".
inline const QString ByParlino = QStringLiteral("by Parlino");
inline const QString Ready = QStringLiteral("Ready");
inline const QString DndIndicator = QStringLiteral("DND");
inline const QString DirectoryIndicator = QStringLiteral("DIRECTORY");
// %1 the help page's address.
inline const QString HelpOpenFailed = QStringLiteral("Parlino could not open its online help at\n%1\n"
                                                     "Please make sure that your web browser is configured correctly.");
}  // namespace WindowText
