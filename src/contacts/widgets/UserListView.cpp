#include "contacts/widgets/UserListView.h"

#include "base/settings/SettingsStore.h"
#include "base/widgets/CommandTexts.h"
#include "base/widgets/Commands.h"
#include "contacts/Chatter.h"
#include "contacts/ContactKeys.h"
#include "contacts/KibbitDoc.h"
#include "contacts/widgets/ContactListModel.h"
#include "contacts/widgets/StateIcons.h"
#include "contacts/widgets/UserList.h"
#include "contacts/widgets/UserListTexts.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kDefaultWidth = 75;
// The one mode that the tree shows; the others share the list view.
constexpr int kDetails = 1;
// Large icons: a cell wide enough for a short name under the picture.
const QSize kLargeIconCell(88, 64);
// Small icons: names in aligned columns, as a small-icon list arranges them.
const QSize kSmallIconCell(150, 20);

// Keeps an unusable stored width from hiding a column: 0 or -5 becomes 75, while 120 stays 120.
int widthOrDefault(int width) { return width <= 0 ? kDefaultWidth : width; }

}  // namespace

CUserListView::CUserListView(const ContactListContext& context, QWidget* parent)
    : QWidget(parent)
    , m_userList(new CUserList(context, this))
    , m_stack(new QStackedWidget(this))
    , m_list(new QListView)
    , m_tree(new QTreeView)
{
    setObjectName(QStringLiteral("contactList"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    m_stack->addWidget(m_list);
    m_stack->addWidget(m_tree);

    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(m_list), static_cast<QAbstractItemView*>(m_tree)}) {
        setUpView(view);
    }
    m_list->setObjectName(QStringLiteral("contactIcons"));
    m_list->setMovement(QListView::Static);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setLayoutMode(QListView::Batched);
    m_list->setTextElideMode(Qt::ElideRight);
    m_tree->setObjectName(QStringLiteral("contactDetails"));
    m_tree->setRootIsDecorated(false);
    m_tree->setItemsExpandable(false);
    m_tree->setUniformRowHeights(true);
    m_tree->setAllColumnsShowFocus(true);
    m_tree->setIconSize(QSize(StateIcons::SmallSize, StateIcons::SmallSize));
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionsMovable(false);
    m_tree->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // An ID too long for its column keeps both ends (the host part tells
    // people apart); the whole ID is in the tooltip.
    m_tree->setTextElideMode(Qt::ElideMiddle);
    // A width the user drags is the one the details come back with.
    connect(m_tree->header(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (column >= 0 && column < 2 && width > 0) m_widths[column] = width;
    });

    {
        const SettingsStore& s = context.settings;
        m_widths[0] = widthOrDefault(s.readInt(Keys::column1Width));
        m_widths[1] = widthOrDefault(s.readInt(Keys::column2Width));
        const int mode = s.readInt(Keys::listMode);
        m_mode = mode >= 0 && mode <= 3 ? mode : kDetails;
    }
    applyRememberedWidths();
    setListMode(m_mode);
    // The ID column grows to the longest ID shown, as far as the pane has room.
    ContactListModel* model = m_userList->model();
    connect(model, &QAbstractItemModel::modelReset, this, &CUserListView::fitIdColumn);
    connect(model, &QAbstractItemModel::rowsInserted, this, &CUserListView::fitIdColumn);

    connect(m_userList, &CUserList::listModeRequested, this, &CUserListView::setListMode);
    connect(m_userList, &CUserList::repaintRequested, this, [this] { currentView()->viewport()->update(); });
}

CUserListView::~CUserListView()
{
    const int current[2] = {m_tree->header()->sectionSize(0), m_tree->header()->sectionSize(1)};
    {
        SettingsStore& s = m_userList->context().settings;
        // The remembered widths are used only when both sections are 0. Sizes 0 and 120 are saved
        // as they are, and the 0 comes back as 75 at the next start.
        const bool useCurrent = current[0] != 0 || current[1] != 0;
        s.writeInt(Keys::column1Width, useCurrent ? current[0] : m_widths[0]);
        s.writeInt(Keys::column2Width, useCurrent ? current[1] : m_widths[1]);
        s.writeInt(Keys::listMode, m_mode);
    }
    // The views go before the items they show.
    delete m_stack;
}

void CUserListView::setUpView(QAbstractItemView* view)
{
    view->setModel(m_userList->model());
    QItemSelectionModel* own = view->selectionModel();
    view->setSelectionModel(m_userList->selectionModel());
    delete own;
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint& pos) { showContextMenu(view, pos); });
    connect(view, &QAbstractItemView::doubleClicked, this, [this] {
        if (m_userList->HasSelection()) m_userList->OnChat();
    });
    // Return chats with the selection, as a double-click does (the view
    // itself only reports it as "activated", which some styles also send
    // for a single click).
    view->installEventFilter(this);
}

bool CUserListView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == m_list || watched == m_tree)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (enter && mods == Qt::NoModifier) {
            if (m_userList->HasSelection()) m_userList->OnChat();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

int CUserListView::rememberedWidth(int column) const { return column >= 0 && column < 2 ? m_widths[column] : 0; }

QAbstractItemView* CUserListView::currentView() const
{
    if (m_mode == kDetails) return m_tree;
    return m_list;
}

void CUserListView::applyRememberedWidths()
{
    // Copied first because resizing a section runs the sectionResized handler, which writes to
    // m_widths.
    const int widths[2] = {m_widths[0], m_widths[1]};
    m_tree->header()->resizeSection(0, widths[0]);
    m_tree->header()->resizeSection(1, widths[1]);
}

void CUserListView::setListMode(int mode)
{
    // A bad mode leaves the current presentation as it is.
    if (mode < 0 || mode > 3) return;
    m_mode = mode;
    const QSize small(StateIcons::SmallSize, StateIcons::SmallSize);
    // One QListView serves modes 0, 2 and 3, so each case sets icon size, flow, grid and word
    // wrap; a value left out would carry over from the previous mode.
    switch (mode) {
    case 0:
        m_list->setViewMode(QListView::IconMode);
        m_list->setIconSize(QSize(StateIcons::LargeSize, StateIcons::LargeSize));
        m_list->setFlow(QListView::LeftToRight);
        m_list->setGridSize(kLargeIconCell);
        m_list->setWordWrap(true);
        break;
    case 2:
        m_list->setViewMode(QListView::ListMode);
        m_list->setIconSize(small);
        m_list->setFlow(QListView::LeftToRight);
        m_list->setGridSize(kSmallIconCell);
        m_list->setWordWrap(false);
        break;
    case 3:
        m_list->setViewMode(QListView::ListMode);
        m_list->setIconSize(small);
        m_list->setFlow(QListView::TopToBottom);
        // An empty size turns the grid off, so items take their own size.
        m_list->setGridSize(QSize());
        m_list->setWordWrap(false);
        break;
    default:
        applyRememberedWidths();
        break;
    }
    if (mode != kDetails) {
        // Each mode change resets these; the icons never move out of row order.
        m_list->setMovement(QListView::Static);
        m_list->setWrapping(true);
        m_list->setResizeMode(QListView::Adjust);
    }
    QAbstractItemView* view = currentView();
    // Read before the switch, because the old view loses the focus when it is hidden.
    const bool hadFocus = m_stack->currentWidget() && m_stack->currentWidget()->hasFocus();
    m_stack->setCurrentWidget(view);
    if (hadFocus) view->setFocus();
    // The current item is shared by both views, so the new one scrolls to where the user was.
    if (const QModelIndex current = m_userList->selectionModel()->currentIndex(); current.isValid()) {
        view->scrollTo(current);
    }
}

void CUserListView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QHeaderView* header = m_tree->header();
    if (header->sectionSize(0) <= 0 || header->sectionSize(1) <= 0) applyRememberedWidths();
    fitIdColumn();
}

void CUserListView::fitIdColumn()
{
    constexpr int id = ContactListModel::IdColumn;
    QHeaderView* header = m_tree->header();
    const int current = header->sectionSize(id);
    // Public as the item view's, the tree's own measure.
    const int needed = static_cast<const QAbstractItemView*>(m_tree)->sizeHintForColumn(id);
    if (current <= 0 || needed <= current) return;
    // Never narrower than the user made it, never wider than the pane; an ID
    // longer than that is shortened in its middle.
    const int room = m_tree->viewport()->width() - header->sectionSize(ContactListModel::NameColumn);
    const int width = std::min(needed, room);
    if (width > current) header->resizeSection(id, width);
}

QMenu* CUserListView::contextMenuAt(QAbstractItemView* view, const QPoint& pos)
{
    const QModelIndex index = view->indexAt(pos);
    if (!index.isValid()) return nullptr;
    QItemSelectionModel* selection = m_userList->selectionModel();
    // The menu acts on the item clicked, as on the selection it belongs to.
    if (!selection->isSelected(index)) {
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    CUserList* list = m_userList;
    auto* menu = new QMenu(this);
    auto add = [menu](QMenu* to, const QString& text, int id, auto fn) {
        QAction* a = to->addAction(text);
        a->setData(id);
        connect(a, &QAction::triggered, menu, fn);
    };
    add(menu, CommandText::Label(Cmd::Chat), Cmd::Chat, [list] { list->OnChat(); });
    add(menu, CommandText::Label(Cmd::StopChatting), Cmd::StopChatting, [list] { list->OnStopChatting(); });
    menu->addSeparator();
    QMenu* sound = menu->addMenu(CommandText::SendSoundMenu);
    for (int id = Cmd::SoundDefault; id <= Cmd::SoundWhat; ++id) {
        add(sound, CommandText::Label(id), id, [list, id] { list->OnSendSound(id); });
        if (id == Cmd::SoundDefault) sound->addSeparator();
    }
    add(menu, CommandText::Label(Cmd::SetChatColor), Cmd::SetChatColor, [list] { list->OnSetChatColor(); });
    add(menu, CommandText::Label(Cmd::SendFile), Cmd::SendFile, [list] { list->OnSendFile(); });
    if (const CChatter* person = list->model()->record(index.row()); person && list->context().showHistory) {
        menu->addSeparator();
        const QString id = person->GetId();
        add(menu, CommandText::Label(Cmd::History), Cmd::History, [list, id] { list->context().showHistory(id); });
    }
    return menu;
}

void CUserListView::showContextMenu(QAbstractItemView* view, const QPoint& pos)
{
    QMenu* menu = contextMenuAt(view, pos);
    if (!menu) return;
    // The chosen command runs inside exec, once the menu has closed.
    menu->exec(view->viewport()->mapToGlobal(pos));
    // The menu is a child of the pane, so without this each right click would leave one behind
    // until the pane is destroyed.
    menu->deleteLater();
}
