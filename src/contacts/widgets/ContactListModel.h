#pragma once

#include <QAbstractTableModel>

#include <vector>

class CChatter;
class CKibbitDoc;

// The contact list's items over the document's records: row i is record i of
// the member list, column 0 its list name (with the state picture), column 1
// its ID. Texts are read from the record whenever a view asks; the model
// itself keeps only what the list shows of its own, the picture each row
// showed last, which may lag behind the record's state until the next
// refresh.
//
// The rows follow the document through the list's own calls: reset after a
// New or Open, append for an added record, removal for a deleted one. A row
// whose record is gone (never in normal use) shows nothing.
class ContactListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NameColumn = 0, IdColumn = 1, ColumnCount = 2 };

    explicit ContactListModel(CKibbitDoc* document, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    CKibbitDoc* document() const { return m_document; }
    // The record of a row, or null.
    CChatter* record(int row) const;

    // One row per member, each showing picture 0.
    void reset();
    // Rows for records appended to the document since the last call.
    void appendNewRecords();
    // Removes the row and deletes its record from the document.
    void removeRecord(int row);
    // The row shows its texts afresh and picture 0.
    void resetRow(int row);

    int image(int row) const;
    // Changes the pictures of the given rows at once; each changed row (and
    // only those) is announced, neighbouring rows as one range.
    struct ImageChange {
        int row, image;
    };
    void setImages(const std::vector<ImageChange>& changes);

private:
    CKibbitDoc* m_document;
    std::vector<int> m_images;
};
