#include "windows/DeferredIconStyle.h"

#include "base/widgets/DeferredIcon.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

DeferredIconStyle::DeferredIconStyle(QStyle* style)
    : QProxyStyle(style)
{
}

QIcon DeferredIconStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                      const QWidget* widget) const
{
    // The option is the caller's and gone by then; the widget may go too.
    if (option) return QProxyStyle::standardIcon(standardIcon, option, widget);
    // (QPointer keeps no const object; nothing is changed through these.)
    const QPointer<QWidget> guarded(const_cast<QWidget*>(widget));
    const QPointer<DeferredIconStyle> self(const_cast<DeferredIconStyle*>(this));
    return DeferredIcon([self, standardIcon, guarded] {
        // A widget gone by then gets the style's icon for no widget.
        if (self) return self->QProxyStyle::standardIcon(standardIcon, nullptr, guarded.data());
        return QApplication::style()->standardIcon(standardIcon, nullptr, guarded.data());
    });
}
