#pragma once

#include <QDialog>
#include <QImage>

class QLabel;
struct BrandingValues;

// The About box: the product title in the caption, the program's name,
// version and credits, and the distributor's text and picture from the
// branding file (or the program's own).
class CAboutDialog : public QDialog
{
    Q_OBJECT
public:
    // branding: the title, text and picture a branding file gave (null: none);
    // reachability: whether others can reach this program (empty: not known).
    explicit CAboutDialog(const BrandingValues* branding, QWidget* parent = nullptr,
                          const QString& reachability = QString());

    QString aboutText() const;
    QString reachabilityText() const;
    // The 64 by 64 picture shown: the branding file's, or the emblem.
    const QImage& picture() const { return m_picture; }

private:
    QImage m_picture;
    QLabel* m_text = nullptr;
    QLabel* m_reachability = nullptr;
};
