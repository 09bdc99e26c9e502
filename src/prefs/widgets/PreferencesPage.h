#pragma once

#include <QString>
#include <QWidget>

#include <optional>

struct PreferencesValues;
class QLabel;

// One page of the Preferences sheet: moves its part of the values into its
// controls and back. Taking the values checks them; the first control that
// does not pass is reported with the message for the user.
class PreferencesPage : public QWidget
{
    Q_OBJECT
public:
    struct Failure {
        QWidget* control;
        QString message;
    };

    using QWidget::QWidget;

    virtual void fill(const PreferencesValues& values) = 0;
    // Copies the page's fields into values; on a failure values may be partly updated.
    virtual std::optional<Failure> take(PreferencesValues& values) const = 0;
    // The page has just become the active page of the sheet.
    virtual void activated() {}

protected:
    // A word-wrapped help line.
    static QLabel* helpLabel(const QString& text);
};
