// A layout that places its items left to right and starts a new row when the next one does not
// fit the width even at its minimum width, so a bar of controls stays whole on a narrow screen.
#pragma once

#include <QLayout>
#include <QList>

namespace lt {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

    // How many rows the items take at the current width.
    int RowCount() const { return rows; }

private:
    // Lays the items out in `rect` (only measures when `apply` is false); returns the height used.
    int Arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items;
    int hSpacing;
    int vSpacing;
    mutable int rows = 1;
};

}  // namespace lt
