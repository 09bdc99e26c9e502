#include "prefs/widgets/PreferencesPage.h"

#include <QLabel>

QLabel* PreferencesPage::helpLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}
