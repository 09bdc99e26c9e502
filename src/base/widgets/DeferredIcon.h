#pragma once

#include <QIcon>

#include <functional>

// An icon made when it is first painted or measured, not when it is asked
// for: the theme lookup, the image files and the plugins that read them wait
// until something shows it (a menu bar's overflow button may never).
QIcon DeferredIcon(std::function<QIcon()> make);
