#pragma once

#include "prefs/widgets/PreferencesPage.h"

class ColorButton;
class CommonDialogsUi;
class QCheckBox;
class QComboBox;
class QLineEdit;

// How chat text looks (colour of the user's own lines, font, size, tab width)
// and whether conversations are logged.
class CFormatPage : public PreferencesPage
{
    Q_OBJECT
public:
    // dialogs: the colour chooser of the colour button.
    explicit CFormatPage(CommonDialogsUi& dialogs, QWidget* parent = nullptr);

    void fill(const PreferencesValues& values) override;
    std::optional<Failure> take(PreferencesValues& values) const override;

    ColorButton* colorButton() const { return m_color; }
    QComboBox* fontCombo() const { return m_font; }
    QLineEdit* tabWidthEdit() const { return m_tabWidth; }
    QComboBox* sizeCombo() const { return m_size; }
    QCheckBox* loggingBox() const { return m_logging; }
    QCheckBox* deleteLogsBox() const { return m_deleteLogs; }

private:
    void chooseColour();

    ColorButton* m_color;
    QComboBox* m_font;
    QLineEdit* m_tabWidth;
    QComboBox* m_size;
    QCheckBox* m_logging;
    QCheckBox* m_deleteLogs;
    // The tab width as loaded and as shown: left as shown, it is stored
    // unchanged instead of going through inches and back.
    int m_loadedTabWidth = 0;
    QString m_shownTabWidth;
    int m_loadedFontSize = 1;
    CommonDialogsUi& m_dialogs;
};
