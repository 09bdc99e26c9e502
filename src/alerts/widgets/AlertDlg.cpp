#include "alerts/widgets/AlertDlg.h"

#include "alerts/AlertTexts.h"
#include "base/widgets/PeerTextWidgets.h"
#include "base/widgets/PlainLabel.h"
#include "security/SecurityTexts.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

CAlertDlg::CAlertDlg(const AlertDisplay& alert, QWidget* parent)
    : QDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(AlertText::AlertTitle);
    setSizeGripEnabled(true);

    auto* fields = new QGridLayout;
    const struct {
        const QString& label;
        const QString& value;
        const char* name;
    } rows[] = {
        {AlertText::From, alert.identifier, "identifier"},
        {AlertText::NickName, alert.nickName, "nickName"},
        {AlertText::Ip, alert.address, "address"},
        {AlertText::Time, alert.time, "time"},
    };
    int row = 0;
    for (const auto& r : rows) {
        fields->addWidget(PlainLabel(r.label), row, 0);
        // A nick name may be 4,095 characters: the dialog stays as wide as for a short one.
        fields->addWidget(new ElidedLabel(r.value, r.name), row, 1);
        ++row;
    }
    // Whether it came encrypted, in words (nothing with encryption off).
    if (!alert.security.isEmpty()) {
        fields->addWidget(PlainLabel(SecurityText::StateLabel), row, 0);
        fields->addWidget(new ElidedLabel(alert.security, "security"), row, 1);
    }
    fields->setColumnStretch(1, 1);

    m_text = new PeerTextBox(alert.text);
    m_text->setObjectName(QStringLiteral("alertText"));
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setMinimumSize(320, 140);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(m_text, 1);
}

// Null when no child label has that name.
QLabel* CAlertDlg::field(const char* name) const { return findChild<QLabel*>(QLatin1String(name)); }

void CAlertDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Follows the base handler, which finishes the dialog's own show handling first.
    raise();
    activateWindow();
}
