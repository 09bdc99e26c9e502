#include "contacts/widgets/ContactListModel.h"

#include "contacts/Chatter.h"
#include "contacts/KibbitDoc.h"
#include "contacts/widgets/StateIcons.h"
#include "contacts/widgets/UserListTexts.h"

ContactListModel::ContactListModel(CKibbitDoc* document, QObject* parent)
    : QAbstractTableModel(parent)
    , m_document(document)
{
    m_images.assign(static_cast<size_t>(m_document ? m_document->count() : 0), 0);
}

int ContactListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_images.size());
}

int ContactListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

CChatter* ContactListModel::record(int row) const
{
    if (!m_document || row < 0 || row >= rowCount()) return nullptr;
    return m_document->at(row);
}

QVariant ContactListModel::data(const QModelIndex& index, int role) const
{
    const CChatter* person = record(index.row());
    if (!person) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return index.column() == NameColumn ? person->GetName().text() : person->GetId().text();
    case Qt::DecorationRole:
        if (index.column() == NameColumn) return StateIcons::Icon(image(index.row()));
        return {};
    default:
        return {};
    }
}

QVariant ContactListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    switch (section) {
    case NameColumn:
        return UserListText::NameColumn;
    case IdColumn:
        return UserListText::IdColumn;
    default:
        return {};
    }
}

void ContactListModel::reset()
{
    beginResetModel();
    m_images.assign(static_cast<size_t>(m_document ? m_document->count() : 0), 0);
    endResetModel();
}

void ContactListModel::appendNewRecords()
{
    const int rows = rowCount();
    const int records = m_document ? m_document->count() : 0;
    if (records <= rows) return;
    beginInsertRows(QModelIndex(), rows, records - 1);
    m_images.resize(static_cast<size_t>(records), 0);
    endInsertRows();
}

void ContactListModel::removeRecord(int row)
{
    if (row < 0 || row >= rowCount()) return;
    // Row and record go together, so no view ever sees them apart.
    beginRemoveRows(QModelIndex(), row, row);
    m_images.erase(m_images.begin() + row);
    if (m_document) m_document->removeAt(row);
    endRemoveRows();
}

void ContactListModel::resetRow(int row)
{
    if (row < 0 || row >= rowCount()) return;
    m_images[static_cast<size_t>(row)] = 0;
    Q_EMIT dataChanged(index(row, NameColumn), index(row, IdColumn));
}

int ContactListModel::image(int row) const
{
    if (row < 0 || row >= rowCount()) return 0;
    return m_images[static_cast<size_t>(row)];
}

void ContactListModel::setImages(const std::vector<ImageChange>& changes)
{
    const QList<int> roles{Qt::DecorationRole};
    size_t i = 0;
    while (i < changes.size()) {
        const int first = changes[i].row;
        int last = first;
        for (;;) {
            const ImageChange& c = changes[i];
            if (c.row >= 0 && c.row < rowCount()) m_images[static_cast<size_t>(c.row)] = c.image;
            ++i;
            if (i == changes.size() || changes[i].row != last + 1) break;
            last = changes[i].row;
        }
        if (first >= 0 && last < rowCount())
            Q_EMIT dataChanged(index(first, NameColumn), index(last, NameColumn), roles);
    }
}
