#pragma once

#include <QWidget>

class SettingsStore;
class SplitBarTracker;

// The main view: the banner across the top, the contact list on the left and
// the group chat view on the right, with a bar between them that the user
// drags. The split (the list's share of the width) is kept in SplitAmount.
class CKibbitView : public QWidget
{
    Q_OBJECT
public:
    // settings: where the split is kept (null: not kept).
    explicit CKibbitView(SettingsStore* settings, QWidget* parent = nullptr);
    ~CKibbitView() override;

    // The three children; each is owned by the view once set.
    void setBanner(QWidget* banner);
    void setContactList(QWidget* list);
    void setGroupChatView(QWidget* chat);
    QWidget* banner() const { return m_banner; }
    QWidget* contactList() const { return m_list; }
    QWidget* groupChatView() const { return m_chat; }

    float split() const { return m_split; }
    // The split for a bar dropped at x in a view of width w.
    static float splitForDrop(int x, int width);

Q_SIGNALS:
    void statusMessage(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layoutChildren();
    void adopt(QWidget*& slot, QWidget* child);

    SettingsStore* m_settings;
    float m_split;
    QWidget* m_banner = nullptr;
    QWidget* m_list = nullptr;
    QWidget* m_chat = nullptr;
    SplitBarTracker* m_bar;
};
