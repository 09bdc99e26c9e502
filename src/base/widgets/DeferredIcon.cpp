/*
 * Puts off building an icon until a paint, size, pixmap or name request needs it. Those requests
 * go through icon(), which runs the factory on the first one and answers later ones from the
 * stored result.
 */
#include "base/widgets/DeferredIcon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

namespace {

class DeferredIconEngine : public QIconEngine
{
public:
    explicit DeferredIconEngine(std::function<QIcon()> make)
        : m_make(std::move(make))
    {
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return icon().name(); }
    // Answered without building the icon, since a null check alone would otherwise run the
    // factory. It stays false even when the factory returns an empty icon.
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("parlino-deferred"); }
    // A clone taken before first use copies the factory and runs it for itself; a later one copies
    // the finished icon.
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    const QIcon& icon()
    {
        if (m_make) {
            m_icon = m_make();
            // An empty factory marks the icon as built and releases whatever the factory captured.
            m_make = nullptr;
        }
        return m_icon;
    }

    std::function<QIcon()> m_make;
    QIcon m_icon;
};

}  // namespace

QIcon DeferredIcon(std::function<QIcon()> make) { return QIcon(new DeferredIconEngine(std::move(make))); }
