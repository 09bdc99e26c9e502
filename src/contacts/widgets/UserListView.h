#pragma once

#include "contacts/widgets/UserList.h"

#include <QWidget>

class QAbstractItemView;
class QListView;
class QMenu;
class QStackedWidget;
class QTreeView;
class CKibbitDoc;

// The contact list pane of the main view: the list in one of four
// presentations, 0 large icons, 1 details (columns "Name" and "Parlino ID"),
// 2 small icons, 3 list. A QListView shows 0, 2 and 3, a QTreeView shows 1;
// both show the items of the one CUserList and share its selection, so a
// change of presentation keeps what is selected.
//
// The presentation and the two column widths come from the settings
// (listMode, column1Width, column2Width; a width of 0 or less is 75) when the
// pane is created and go back to them when it is destroyed. The ID column
// grows to fit the longest ID shown while the pane has room; an ID beyond it
// is shortened in its middle, whole in its tooltip. Double-click
// and Return chat with the selection; a right click on an item opens the
// context menu.
class CUserListView : public QWidget
{
    Q_OBJECT
public:
    explicit CUserListView(const ContactListContext& context, QWidget* parent = nullptr);
    ~CUserListView() override;

    CUserList* userList() const { return m_userList; }

    int listMode() const { return m_mode; }
    // Shows the presentation; in details the columns take the remembered widths.
    void setListMode(int mode);
    // The widths the details columns return to (column 0 or 1).
    int rememberedWidth(int column) const;

    QListView* listView() const { return m_list; }
    QTreeView* treeView() const { return m_tree; }
    // The item view of the current presentation.
    QAbstractItemView* currentView() const;

    // The context menu for a right click at pos in the viewport of view, or
    // null outside every item (the caller owns and shows it).
    QMenu* contextMenuAt(QAbstractItemView* view, const QPoint& pos);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpView(QAbstractItemView* view);
    void showContextMenu(QAbstractItemView* view, const QPoint& pos);
    void applyRememberedWidths();
    // Widens the ID column to the longest ID shown, within the pane.
    void fitIdColumn();

    CUserList* m_userList;
    QStackedWidget* m_stack;
    QListView* m_list;
    QTreeView* m_tree;
    int m_mode = 1;
    int m_widths[2] = {75, 75};
};
