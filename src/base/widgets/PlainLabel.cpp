/*
 * Builds a selectable label whose text format is fixed to plain, so tags in it show literally.
 */
#include "base/widgets/PlainLabel.h"

#include <QLabel>

QLabel* PlainLabel(const QString& text, const char* name)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (name) label->setObjectName(QLatin1String(name));
    return label;
}
