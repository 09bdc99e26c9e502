#include "windows/DeferredIconStyle.h"

#include "base/widgets/DeferredIcon.h"

#include <QApplication>
#include <QPointer>
#include <QStyleOption>
#include <QWidget>

#include <optional>

DeferredIconStyle::DeferredIconStyle(QStyle* style)
    : QProxyStyle(style)
{
}

QIcon DeferredIconStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                      const QWidget* widget) const
{
    // The option is the caller's and gone by then: its common part is kept
    // (the direction, what a standard icon depends on), marked as no more
    // than that, so no style takes it for the kind of option it came as.
    std::optional<QStyleOption> kept;
    if (option) {
        kept.emplace(*option);
        kept->type = QStyleOption::SO_Default;
        kept->version = QStyleOption::Version;
    }
    // (QPointer keeps no const object; nothing is changed through these.)
    const QPointer<QWidget> guarded(const_cast<QWidget*>(widget));
    const QPointer<DeferredIconStyle> self(const_cast<DeferredIconStyle*>(this));
    return DeferredIcon([self, standardIcon, kept, guarded] {
        const QStyleOption* o = kept ? &*kept : nullptr;
        // A widget gone by then gets the style's icon for no widget.
        if (self) return self->QProxyStyle::standardIcon(standardIcon, o, guarded.data());
        return QApplication::style()->standardIcon(standardIcon, o, guarded.data());
    });
}
