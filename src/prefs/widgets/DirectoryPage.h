#pragma once

#include "prefs/widgets/PreferencesPage.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

// Directory services: whether they are used, whether the user is visible to
// others, and the server's host and port.
class DirectoryPage : public PreferencesPage
{
    Q_OBJECT
public:
    explicit DirectoryPage(QWidget* parent = nullptr);

    void fill(const PreferencesValues& values) override;
    std::optional<Failure> take(PreferencesValues& values) const override;

    QCheckBox* showMeBox() const { return m_showMe; }
    QCheckBox* useDirectoryBox() const { return m_useDirectory; }
    QLineEdit* hostEdit() const { return m_host; }
    QLineEdit* portEdit() const { return m_port; }
    QPushButton* defaultsButton() const { return m_defaults; }
    QCheckBox* portMappingBox() const { return m_portMapping; }

private:
    // The built-in server in the fields; stored only with the rest on OK.
    void fillDefaults();

    QCheckBox* m_showMe;
    QCheckBox* m_useDirectory;
    QLineEdit* m_host;
    QLineEdit* m_port;
    QPushButton* m_defaults;
    QCheckBox* m_portMapping;
};
