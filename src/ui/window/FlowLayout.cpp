#include "ui/window/FlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace lt {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), hSpacing(horizontalSpacing), vSpacing(verticalSpacing) {}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items.size() ? items[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items.size() ? items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const { return Arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// One row with every item.
QSize FlowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : items) {
        if (item->isEmpty()) continue;
        width += (width > 0 ? hSpacing : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
}

// Rows are filled by the items' minimum widths; within a row every item gets its preferred width
// when they all fit, else its minimum plus the same share of what it could still use, so the edit
// fields give up width before a control has to move to the next row.
int FlowLayout::Arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    int y = area.y();
    int rowCount = 0;
    QList<QLayoutItem*> row;
    int rowMin = 0;
    auto placeRow = [&] {
        if (row.isEmpty()) return;
        ++rowCount;
        int minSum = 0;
        int hintSum = 0;
        int height = 0;
        for (QLayoutItem* item : row) {
            minSum += item->minimumSize().width();
            hintSum += item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
        }
        const int room = area.width() - hSpacing * static_cast<int>(row.size() - 1);
        const double share = hintSum <= room || hintSum == minSum ? 1.0
                                                                  : std::max(0.0, double(room - minSum) / (hintSum - minSum));
        int x = area.x();
        for (QLayoutItem* item : row) {
            const int min = item->minimumSize().width();
            const QSize hint = item->sizeHint();
            const int width = share >= 1.0 ? hint.width() : min + static_cast<int>((hint.width() - min) * share);
            if (apply) item->setGeometry(QRect(x, y + (height - hint.height()) / 2, width, hint.height()));
            x += width + hSpacing;
        }
        y += height + vSpacing;
        row.clear();
        rowMin = 0;
    };
    for (QLayoutItem* item : items) {
        if (item->isEmpty()) continue;
        const int min = item->minimumSize().width();
        if (!row.isEmpty() && rowMin + hSpacing + min > area.width()) placeRow();
        rowMin += (row.isEmpty() ? 0 : hSpacing) + min;
        row.append(item);
    }
    placeRow();
    if (rowCount == 0) rowCount = 1;
    else y -= vSpacing;
    if (apply) rows = rowCount;
    return y - rect.y() + m.bottom();
}

}  // namespace lt
