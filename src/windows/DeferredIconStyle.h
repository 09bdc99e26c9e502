#pragma once

#include <QProxyStyle>

// The desktop's style, as it is, with its standard icons made when first
// shown. Reading the style's pictures probes every image plugin Qt has (and
// loads Qt Svg and the JPEG library with them); the menu bar and the toolbar
// each ask for one as they are made, for an overflow button seldom seen.
class DeferredIconStyle final : public QProxyStyle
{
public:
    // style: the style to wrap (the application's, which this one replaces).
    explicit DeferredIconStyle(QStyle* style);

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
