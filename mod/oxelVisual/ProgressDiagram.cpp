#include "mod/oxelVisual/ProgressDiagram.h"

#include <QMouseEvent>
#include <QPainter>

TProgressDiagram::TProgressDiagram(QWidget* parent) : QWidget(parent)
{
    setObjectName("pbxDiagram");
    setFocusPolicy(Qt::NoFocus);
    setMinimumHeight(17);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QString::fromUtf8("Ход тестирования"));
}

void TProgressDiagram::SetWeights(std::vector<int32_t> weights)
{
    weights_ = std::move(weights);
    update();
}

void TProgressDiagram::SetCurrent(int index)
{
    current_ = index;
    update();
}

void TProgressDiagram::SetClickable(bool value)
{
    clickable_ = value;
    setCursor(value ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

std::vector<TDiagramSegment> TProgressDiagram::Layout() const
{
    return GetDiagramLayout(weights_, width());
}

void TProgressDiagram::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor background = palette().color(QPalette::Window);
    painter.fillRect(rect(), background);
    const std::vector<TDiagramSegment> layout = Layout();
    for (int i = 0; i < static_cast<int>(layout.size()); ++i) {
        // Inclusive corners: one pixel of background between segments and around them.
        const QRect r(QPoint(layout[i].Left + 1, 1),
                      QPoint(layout[i].Left + layout[i].Width - 2, height() - 2));
        if (r.isEmpty())
            continue;
        const TDiagramCell cell = CellOf ? CellOf(i) : TDiagramCell{};
        if (cell.Filled) {
            painter.fillRect(r, cell.Fill);
            painter.setPen(Qt::black);
        } else {
            painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        }
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        if (i != current_)
            continue;
        painter.setPen(ToxDiagramColorScheme::SelectedColor());
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        painter.drawRect(r.adjusted(1, 1, -2, -2));
        const QRect inner = r.adjusted(2, 2, -2, -2);
        if (!inner.isEmpty()) {
            painter.setPen(background);
            painter.drawRect(inner.adjusted(0, 0, -1, -1));
        }
    }
}

void TProgressDiagram::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (!clickable_ || event->button() != Qt::LeftButton)
        return;
    const int index = DiagramSegmentAt(Layout(), event->position().toPoint().x());
    if (index >= 0 && index != current_)
        emit SegmentClicked(index);
}
