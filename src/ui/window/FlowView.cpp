#include "ui/window/FlowView.h"

#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgGenerator>
#include <QVBoxLayout>

namespace lt {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The list's row colours.
QColor ToneColor(FlowTone tone) {
    switch (tone) {
    case FlowTone::Error: return QColor(200, 0, 0);
    case FlowTone::Info: return QColor(90, 90, 90);
    case FlowTone::Pending: return QColor(140, 140, 140);
    case FlowTone::Normal: break;
    }
    return QColor(0, 0, 0);
}

constexpr double ArrowHead = 8;

QString CannotWrite(const QString& path, const QFile& file) {
    return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
}

}  // namespace

void PaintFlow(QPainter& p, const FlowDiagram& d, const QFont& font) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(QRectF(0, 0, d.width, d.height), Qt::white);
    QFont bold = font;
    bold.setBold(true);
    QFont small = font;
    small.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 0.9 : 8);

    // The two endpoints and their lines.
    const double lineTop = FlowDiagram::TitleHeight - 6;
    auto title = [&](double x, const std::string& name, const std::string& address) {
        p.setPen(Qt::black);
        p.setFont(bold);
        p.drawText(QRectF(x - 110, 4, 220, 20), Qt::AlignHCenter | Qt::AlignVCenter, Q(name.empty() ? "(no AE title)" : name));
        p.setFont(small);
        p.drawText(QRectF(x - 110, 22, 220, 18), Qt::AlignHCenter | Qt::AlignVCenter, Q(address));
    };
    title(d.clientX, d.clientName, d.clientAddress);
    title(d.serverX, d.serverName, d.serverAddress);
    p.setPen(QPen(QColor(60, 60, 60), 2));
    p.drawLine(QPointF(d.clientX, lineTop), QPointF(d.clientX, d.height - 8));
    p.drawLine(QPointF(d.serverX, lineTop), QPointF(d.serverX, d.height - 8));

    // Stalls, gaps and notes: a band across both lines.
    for (const FlowBand& b : d.bands) {
        const QRectF band(d.clientX - 30, b.y - 10, d.serverX - d.clientX + 60, 20);
        QColor fill = b.kind == FlowBand::Kind::Stall ? QColor(255, 236, 200)
                      : b.kind == FlowBand::Kind::Gap ? QColor(232, 232, 232)
                                                      : QColor(235, 242, 255);
        if (b.tone == FlowTone::Error) fill = QColor(255, 225, 225);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRect(band);
        if (b.kind == FlowBand::Kind::Gap) {
            // The lines are broken where nothing was seen.
            p.setPen(QPen(QColor(60, 60, 60), 2, Qt::DotLine));
            for (const double x : {d.clientX, d.serverX}) {
                p.fillRect(QRectF(x - 3, b.y - 10, 6, 20), fill);
                p.drawLine(QPointF(x, b.y - 10), QPointF(x, b.y + 10));
            }
        }
        p.setPen(b.tone == FlowTone::Error ? ToneColor(FlowTone::Error) : QColor(70, 70, 70));
        p.setFont(small);
        p.drawText(band, Qt::AlignCenter, Q(b.text));
        if (!b.offset.empty()) p.drawText(QRectF(2, b.y - 10, FlowDiagram::OffsetColumn, 20), Qt::AlignLeft | Qt::AlignVCenter, Q(b.offset));
    }

    // One arrow per message, its command and status above it, its time at the left.
    for (const FlowArrow& a : d.arrows) {
        const QColor color = ToneColor(a.tone);
        const double from = a.fromClient ? d.clientX : d.serverX;
        const double to = a.fromClient ? d.serverX : d.clientX;
        const double dir = to > from ? 1 : -1;
        p.setPen(QPen(color, 1.6));
        p.drawLine(QPointF(from, a.y), QPointF(to - dir * ArrowHead, a.y));
        QPainterPath head;
        head.moveTo(to, a.y);
        head.lineTo(to - dir * ArrowHead * 1.6, a.y - ArrowHead * 0.7);
        head.lineTo(to - dir * ArrowHead * 1.6, a.y + ArrowHead * 0.7);
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(head);
        const QRectF above(d.clientX + 12, a.y - 22, d.serverX - d.clientX - 24, 20);
        QString text = Q(a.label);
        p.setPen(color);
        p.setFont(bold);
        const QFontMetricsF boldMetrics(bold);
        const double labelWidth = boldMetrics.horizontalAdvance(text);
        QString detail = a.detail.empty() ? QString() : QStringLiteral("  ") + Q(a.detail);
        p.setFont(small);
        const double detailWidth = QFontMetricsF(small).horizontalAdvance(detail);
        const double left = above.center().x() - (labelWidth + detailWidth) / 2;
        p.setFont(bold);
        p.drawText(QRectF(left, above.top(), labelWidth + 2, above.height()), Qt::AlignLeft | Qt::AlignBottom, text);
        p.setFont(small);
        p.drawText(QRectF(left + labelWidth, above.top(), detailWidth + 2, above.height()), Qt::AlignLeft | Qt::AlignBottom,
                   detail);
        p.setPen(QColor(90, 90, 90));
        p.drawText(QRectF(2, a.y - 10, FlowDiagram::OffsetColumn, 20), Qt::AlignLeft | Qt::AlignVCenter, Q(a.offset));
    }
    p.restore();
}

FlowCanvas::FlowCanvas(QWidget* parent) : QWidget(parent) { setObjectName("FlowCanvas"); }

void FlowCanvas::SetDiagram(FlowDiagram diagram) {
    diagram_ = std::move(diagram);
    setFixedSize(sizeHint());
    update();
}

QSize FlowCanvas::sizeHint() const {
    return {static_cast<int>(diagram_.width), static_cast<int>(std::max(diagram_.height, 1.0))};
}

void FlowCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintFlow(p, diagram_, font());
}

FlowView::FlowView(QWidget* parent) : QWidget(parent) {
    setObjectName("FlowView");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(4);
    auto* bar = new QHBoxLayout();
    hint_ = new QLabel(QStringLiteral("Select a row: its association is drawn here."), this);
    hint_->setObjectName("LblFlowHint");
    savePng_ = new QPushButton(QStringLiteral("Save as P&NG..."), this);
    savePng_->setObjectName("BtnFlowPng");
    saveSvg_ = new QPushButton(QStringLiteral("Save as SV&G..."), this);
    saveSvg_->setObjectName("BtnFlowSvg");
    bar->addWidget(hint_, 1);
    bar->addWidget(savePng_);
    bar->addWidget(saveSvg_);
    column->addLayout(bar);
    canvas_ = new FlowCanvas(this);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("FlowScroll");
    scroll_->setWidget(canvas_);
    scroll_->setBackgroundRole(QPalette::Base);
    column->addWidget(scroll_, 1);
    connect(savePng_, &QPushButton::clicked, this, [this] { emit SaveRequested(QStringLiteral("png")); });
    connect(saveSvg_, &QPushButton::clicked, this, [this] { emit SaveRequested(QStringLiteral("svg")); });
    ShowDiagram({});
}

void FlowView::ShowDiagram(FlowDiagram diagram) {
    const bool empty = diagram.Empty();
    hint_->setText(empty ? QStringLiteral("Select a row: its association is drawn here.")
                         : QStringLiteral("Association #%1").arg(diagram.connection));
    savePng_->setEnabled(!empty);
    saveSvg_->setEnabled(!empty);
    canvas_->SetDiagram(std::move(diagram));
    canvas_->setVisible(!empty);
}

QString FlowView::SavePng(const QString& path) const {
    const FlowDiagram& d = canvas_->Diagram();
    const qreal scale = 2;  // sharp on screens with scaling too
    QImage image(QSize(static_cast<int>(d.width * scale), static_cast<int>(d.height * scale)), QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        PaintFlow(p, d, canvas_->font());
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return CannotWrite(path, file);
    if (!image.save(&file, "PNG") || !file.flush()) return CannotWrite(path, file);
    return {};
}

QString FlowView::SaveSvg(const QString& path) const {
    const FlowDiagram& d = canvas_->Diagram();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return CannotWrite(path, file);
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(QSize(static_cast<int>(d.width), static_cast<int>(d.height)));
    svg.setViewBox(QRectF(0, 0, d.width, d.height));
    svg.setTitle(QStringLiteral("Association #%1").arg(d.connection));
    QPainter p;
    if (!p.begin(&svg)) return CannotWrite(path, file);
    PaintFlow(p, d, canvas_->font());
    p.end();
    if (!file.flush()) return CannotWrite(path, file);
    return {};
}

}  // namespace lt
