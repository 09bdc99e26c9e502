#pragma once

#include "prefs/widgets/PreferencesPage.h"

class ColorButton;
class CommonDialogsUi;
class QCheckBox;
class QComboBox;
class QLabel;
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
    // Says which face is shown instead of one this system does not have.
    QLabel* fontNote() const { return m_fontNote; }

private:
    void chooseColour();
    void updateFontNote();

    ColorButton* m_color;
    QComboBox* m_font;
    QLineEdit* m_tabWidth;
    QComboBox* m_size;
    QCheckBox* m_logging;
    QCheckBox* m_deleteLogs;
    QLabel* m_fontNote;
    // The tab width as loaded and as shown: left as shown, it is stored
    // unchanged instead of going through inches and back.
    int m_loadedTabWidth = 0;
    QString m_shownTabWidth;
    int m_loadedFontSize = 1;
    // The face as stored and as shown (the desktop's for one this system lacks).
    QString m_loadedFace;
    QString m_shownFace;
    CommonDialogsUi& m_dialogs;
};
