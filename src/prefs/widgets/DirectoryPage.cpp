#include "prefs/widgets/DirectoryPage.h"

#include "directory/DirectoryKeys.h"
#include "prefs/PreferencesValues.h"
#include "prefs/PrefsTexts.h"
#include "prefs/PrefsValidation.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

DirectoryPage::DirectoryPage(QWidget* parent)
    : PreferencesPage(parent)
    , m_showMe(new QCheckBox(PrefsText::ShowMeLabel))
    , m_useDirectory(new QCheckBox(PrefsText::UseDirectoryLabel))
    , m_host(new QLineEdit)
    , m_port(new QLineEdit)
    , m_defaults(new QPushButton(PrefsText::DefaultsButton))
    , m_portMapping(new QCheckBox(PrefsText::PortMappingLabel))
{
    m_port->setMaximumWidth(m_port->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
    m_defaults->setAutoDefault(false);
    connect(m_defaults, &QPushButton::clicked, this, &DirectoryPage::fillDefaults);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(m_useDirectory);
    outer->addWidget(helpLabel(PrefsText::UseDirectoryHelp));
    outer->addWidget(m_showMe);
    outer->addWidget(helpLabel(PrefsText::ShowMeHelp));
    outer->addWidget(new QLabel(PrefsText::DirectoryHostLabel));
    auto* server = new QGridLayout;
    server->addWidget(new QLabel(PrefsText::IpLabel), 0, 0);
    server->addWidget(m_host, 0, 1);
    server->addWidget(new QLabel(PrefsText::PortLabel), 0, 2);
    server->addWidget(m_port, 0, 3);
    server->addWidget(m_defaults, 0, 4);
    server->setColumnStretch(1, 1);
    outer->addLayout(server);
    outer->addWidget(helpLabel(PrefsText::DirectoryHostHelp));
    outer->addWidget(m_portMapping);
    outer->addWidget(helpLabel(PrefsText::PortMappingHelp));
    outer->addStretch();
}

void DirectoryPage::fill(const PreferencesValues& values)
{
    m_showMe->setChecked(values.showMe);
    m_useDirectory->setChecked(values.useDirectory);
    m_host->setText(values.directoryHost);
    m_port->setText(QString::number(values.directoryPort));
    m_portMapping->setChecked(values.usePortMapping);
}

std::optional<PreferencesPage::Failure> DirectoryPage::take(PreferencesValues& values) const
{
    values.showMe = m_showMe->isChecked();
    values.useDirectory = m_useDirectory->isChecked();
    values.directoryHost = m_host->text();
    values.usePortMapping = m_portMapping->isChecked();
    const FieldValue<int> port =
        CheckInteger(m_port->text(), PrefsBounds::MinDirectoryPort, PrefsBounds::MaxDirectoryPort);
    if (!port.ok()) return Failure{m_port, port.message};
    values.directoryPort = *port.value;
    return std::nullopt;
}

// Changes only the two text fields; the defaults reach the values through take, like typed text.
void DirectoryPage::fillDefaults()
{
    m_host->setText(QString::fromLatin1(Defaults::DirectoryServer));
    m_port->setText(QString::number(Defaults::DirectoryServerPort));
}
