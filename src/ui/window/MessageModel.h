// The message list's model: the shown rows of the session's row store, eleven columns.
#pragma once

#include <QAbstractTableModel>

#include "ui/RowStore.h"

namespace lt {

class MessageModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit MessageModel(const RowStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The item count follows ShownRows only through these, so the view always sees a count that
    // matches what it was told: rows appended at the end with one insertion per batch, or a reset.
    void SetListCount(std::size_t count);
    void BeginReset();
    void EndReset(std::size_t count);

    static constexpr int ColumnWidths[ColCount] = {36, 160, 150, 150, 125, 190, 150, 120, 110, 80, 64};

private:
    const RowStore& store;
    int listCount = 0;
};

}  // namespace lt
