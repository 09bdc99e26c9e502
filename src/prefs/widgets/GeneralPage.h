#pragma once

#include "prefs/widgets/PreferencesPage.h"

class QCheckBox;

// How the program runs on the desktop: whether closing the main window
// leaves it running in the system tray.
class GeneralPage : public PreferencesPage
{
    Q_OBJECT
public:
    explicit GeneralPage(QWidget* parent = nullptr);

    void fill(const PreferencesValues& values) override;
    std::optional<Failure> take(PreferencesValues& values) const override;

    QCheckBox* closeToTrayBox() const { return m_closeToTray; }

private:
    QCheckBox* m_closeToTray;
};
