#pragma once

#include "app/AppUi.h"

#include <QColor>
#include <QPointer>

class QMainWindow;
class QWidget;

// The user interface of the running program: real windows and dialogs.
class WidgetsUi : public AppUi
{
public:
    WidgetsUi();
    ~WidgetsUi() override;

    int messageBox(QObject* owner, const QString& text, const QString& caption, unsigned type) override;
    bool createMainWindow() override;
    void closeMainWindowForExit() override;
    void showStatusText(const QString& text) override;
    bool runIdentityDialog(Identity& identity) override;
    std::optional<unsigned> chooseColour(QObject* owner, unsigned initial) override;

    QMainWindow* mainWindow() const;

private:
    QWidget* ownerWidget(QObject* owner) const;
    QPointer<QMainWindow> m_mainWindow;
};

// The program holds colours as 0x00BBGGRR (red in the low byte); QColor(QRgb)
// reads 0xAARRGGBB, so the two are converted here and never passed for each other.
inline QColor ColorFromValue(unsigned value)
{
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

inline unsigned ValueFromColor(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return static_cast<unsigned>(rgb.red()) | (static_cast<unsigned>(rgb.green()) << 8)
        | (static_cast<unsigned>(rgb.blue()) << 16);
}
