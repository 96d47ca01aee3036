// The "Flow" tab: the ladder diagram of the selected row's association, painted from its layout,
// with buttons that save it as a PNG or SVG picture.
#pragma once

#include <QWidget>

#include "ui/FlowDiagram.h"

class QLabel;
class QPainter;
class QPushButton;
class QScrollArea;

namespace lt {

// Paints `d` with its top left corner at (0, 0), in the diagram's own pixel units.
void PaintFlow(QPainter& painter, const FlowDiagram& d, const QFont& font);

// The diagram itself, as large as the layout says.
class FlowCanvas : public QWidget {
    Q_OBJECT
public:
    explicit FlowCanvas(QWidget* parent = nullptr);
    void SetDiagram(FlowDiagram diagram);
    const FlowDiagram& Diagram() const { return diagram_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FlowDiagram diagram_;
};

class FlowView : public QWidget {
    Q_OBJECT
public:
    explicit FlowView(QWidget* parent = nullptr);
    // The diagram of an association's rows; an empty one shows a hint instead.
    void ShowDiagram(FlowDiagram diagram);
    const FlowDiagram& Diagram() const { return canvas_->Diagram(); }

    // Writes the diagram to `path`; "" on success, else the reason.
    QString SavePng(const QString& path) const;
    QString SaveSvg(const QString& path) const;

signals:
    // A save button was clicked with this suffix ("png" or "svg").
    void SaveRequested(const QString& suffix);

private:
    FlowCanvas* canvas_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* savePng_ = nullptr;
    QPushButton* saveSvg_ = nullptr;
};

}  // namespace lt
