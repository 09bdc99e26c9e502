#include "prefs/widgets/FormatPage.h"

#include "base/ui/Notices.h"
#include "base/widgets/ChatFont.h"
#include "base/widgets/ColorButton.h"
#include "prefs/PreferencesValues.h"
#include "prefs/PrefsTexts.h"
#include "prefs/PrefsValidation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The screen's font families in the order of a sorted list box (letter case ignored).
QStringList fontFamilies()
{
    QStringList families;
    // Qt marks some families as not meant for users to pick; these are left out.
    for (const QString& f : QFontDatabase::families()) {
        if (!QFontDatabase::isPrivateFamily(f)) families << f;
    }
    families.removeDuplicates();
    families.sort(Qt::CaseInsensitive);
    return families;
}

}  // namespace

CFormatPage::CFormatPage(CommonDialogsUi& dialogs, QWidget* parent)
    : PreferencesPage(parent)
    , m_color(new ColorButton)
    , m_font(new QComboBox)
    , m_tabWidth(new QLineEdit)
    , m_size(new QComboBox)
    , m_logging(new QCheckBox(PrefsText::LoggingLabel))
    , m_deleteLogs(new QCheckBox(PrefsText::DeleteLogsLabel))
    , m_fontNote(new QLabel)
    , m_dialogs(dialogs)
{
    // Editable, so a stored face that this system lacks is still shown and
    // kept; the list offers the faces the system has.
    m_font->setEditable(true);
    m_font->setInsertPolicy(QComboBox::NoInsert);
    m_font->addItems(fontFamilies());
    for (int points : ChatFontPoints) m_size->addItem(QString::number(points));
    m_tabWidth->setMaximumWidth(m_tabWidth->fontMetrics().horizontalAdvance(QStringLiteral("00000000")) + 12);
    connect(m_color, &QAbstractButton::clicked, this, &CFormatPage::chooseColour);
    m_fontNote->setObjectName(QStringLiteral("fontNote"));
    m_fontNote->setTextFormat(Qt::PlainText);
    m_fontNote->setWordWrap(true);
    m_fontNote->hide();
    connect(m_font, &QComboBox::currentTextChanged, this, &CFormatPage::updateFontNote);

    auto* outer = new QVBoxLayout(this);
    auto* heading = new QLabel(PrefsText::FormatHeading);
    outer->addWidget(heading);

    auto* form = new QFormLayout;
    form->addRow(PrefsText::FontLabel, m_font);
    form->addRow(QString(), m_fontNote);
    form->addRow(PrefsText::SizeLabel, m_size);
    form->addRow(QString(), helpLabel(PrefsText::FontHelp));
    auto* tab = new QHBoxLayout;
    tab->addWidget(m_tabWidth);
    tab->addWidget(new QLabel(PrefsText::InchesLabel));
    tab->addStretch();
    form->addRow(PrefsText::TabWidthLabel, tab);
    form->addRow(QString(), helpLabel(PrefsText::TabWidthHelp));
    auto* colour = new QHBoxLayout;
    colour->addWidget(m_color);
    colour->addStretch();
    form->addRow(PrefsText::ChatColorLabel, colour);
    form->addRow(QString(), helpLabel(PrefsText::ChatColorHelp));
    outer->addLayout(form);
    outer->addWidget(m_logging);
    outer->addWidget(m_deleteLogs);
    outer->addStretch();
}

void CFormatPage::fill(const PreferencesValues& values)
{
    m_color->setColour(values.chatColor);
    // A face this system lacks shows as the one the chat text is shown in.
    m_loadedFace = values.fontFace;
    m_shownFace = ChatFontFamily(values.fontFace);
    const int face = m_font->findText(m_shownFace, Qt::MatchFixedString);
    m_font->setCurrentIndex(face);
    m_font->setEditText(face >= 0 ? m_font->itemText(face) : m_shownFace);
    m_shownFace = m_font->currentText();
    updateFontNote();
    m_loadedTabWidth = values.tabWidth;
    m_shownTabWidth = FloatText(InchesFromTwips(values.tabWidth));
    m_tabWidth->setText(m_shownTabWidth);
    m_loadedFontSize = values.fontSize;
    m_size->setCurrentIndex(values.fontSize >= 0 && values.fontSize < ChatFontSizeCount ? values.fontSize : -1);
    m_logging->setChecked(values.loggingOn);
    m_deleteLogs->setChecked(values.deleteLogsOnOpen);
}

std::optional<PreferencesPage::Failure> CFormatPage::take(PreferencesValues& values) const
{
    values.chatColor = m_color->colour();
    // Left as shown, the stored face stays, even one this system lacks.
    values.fontFace = m_font->currentText() == m_shownFace ? m_loadedFace : m_font->currentText();
    const FieldValue<float> inches =
        CheckNumber(m_tabWidth->text(), PrefsBounds::MinTabWidth, PrefsBounds::MaxTabWidth);
    if (!inches.ok()) return Failure{m_tabWidth, inches.message};
    values.tabWidth = m_tabWidth->text() == m_shownTabWidth ? m_loadedTabWidth : TwipsFromInches(*inches.value);
    // A stored index outside the list selects nothing; it is kept as it was.
    values.fontSize = m_size->currentIndex() >= 0 ? m_size->currentIndex() : m_loadedFontSize;
    values.loggingOn = m_logging->isChecked();
    values.deleteLogsOnOpen = m_deleteLogs->isChecked();
    return std::nullopt;
}

void CFormatPage::updateFontNote()
{
    const QString text = m_font->currentText();
    QString missing;
    if (text == m_shownFace && !HasFontFamily(m_loadedFace)) {
        missing = m_loadedFace;
    } else if (!text.isEmpty() && !HasFontFamily(text)) {
        missing = text;
    }
    m_fontNote->setVisible(!missing.isEmpty());
    if (!missing.isEmpty()) m_fontNote->setText(PrefsText::FontMissing.arg(missing, ChatFontFamily(missing)));
}

void CFormatPage::chooseColour()
{
    QPointer<CFormatPage> self(this);
    const std::optional<unsigned> chosen = m_dialogs.chooseColour(window(), m_color->colour());
    // The sheet may have gone with its owner while the chooser was open.
    if (self && chosen) m_color->setColour(*chosen);
}
