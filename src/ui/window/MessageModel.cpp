/*
 * Presents the rows of a RowStore to Qt's views as a flat, read-only table. Cell contents are
 * fetched from the store on each request; the model itself tracks only listCount, the number of
 * rows the views have been told about. That number changes through SetListCount or through a
 * BeginReset and EndReset pair, so the views hear of each change.
 */
#include "ui/window/MessageModel.h"

#include <QBrush>
#include <QColor>

#include "ui/LogFormat.h"

namespace lt {

MessageModel::MessageModel(const RowStore& store_, QObject* parent) : QAbstractTableModel(parent), store(store_) {}

// A valid parent is a cell, and cells of a flat table have no children.
int MessageModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : listCount; }

int MessageModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColCount; }

QVariant MessageModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= listCount || index.column() < 0 || index.column() >= ColCount) return {};
    // The view's row is a position among the shown rows; the store's own index can differ. A
    // negative result gives an empty cell.
    const std::ptrdiff_t row = store.ShownIndex(static_cast<std::size_t>(index.row()));
    if (row < 0) return {};
    switch (role) {
    case Qt::DisplayRole: {
        const std::string_view text = store.Text(static_cast<std::size_t>(row), index.column());
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    case Qt::TextAlignmentRole:
        // The same two columns are right-aligned in headerData, so captions stand over their
        // values.
        return index.column() == ColSize || index.column() == ColDuration
                   ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        switch (store.Kind(static_cast<std::size_t>(row))) {
        case RowKind::Info: return QBrush(QColor(128, 128, 128));
        case RowKind::Error: return QBrush(QColor(208, 32, 32));
        case RowKind::Pending: return QBrush(QColor(168, 168, 168));
        default: return {};  // the palette's text colour
        }
    default:
        return {};
    }
}

QVariant MessageModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColCount) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(ColumnCaptions[static_cast<std::size_t>(section)].data(),
                                                          static_cast<int>(ColumnCaptions[static_cast<std::size_t>(section)].size()));
    if (role == Qt::TextAlignmentRole) {
        return section == ColSize || section == ColDuration ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                            : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

Qt::ItemFlags MessageModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Growth is announced as an insertion at the end, which lets views keep selection and scroll
// position; shrinking resets them. From 100 to 130 rows, the inserted range is 100 to 129, both
// included.
void MessageModel::SetListCount(std::size_t count) {
    const int n = static_cast<int>(count);
    if (n == listCount) return;
    if (n < listCount) {
        BeginReset();
        EndReset(count);
        return;
    }
    beginInsertRows(QModelIndex(), listCount, n - 1);
    listCount = n;
    endInsertRows();
}

void MessageModel::BeginReset() { beginResetModel(); }

// Must follow BeginReset. The count is set before endResetModel because views ask for rowCount
// again when the reset ends.
void MessageModel::EndReset(std::size_t count) {
    listCount = static_cast<int>(count);
    endResetModel();
}

}  // namespace lt
