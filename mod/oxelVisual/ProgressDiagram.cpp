/*
 * Paints a session's questions as a row of weighted segments and reports clicks on them, and
 * builds the labels and question panel used around it. The widget keeps only weights, the current
 * index and the clickable flag; colours are asked from CellOf at each paint. Painting and hit
 * testing both go through Layout, so a click finds the segment that was drawn there.
 */
#include "mod/oxelVisual/ProgressDiagram.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "mod/oxelBaseUi/QuestionForm.h"
#include "tech/ui/ReadableColour.h"

QLabel* MakeSessionLabel(QWidget* parent, const char* name, const char* caption, bool bold)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Plain text keeps markup characters in a caption from being read as formatting.
    label->setTextFormat(Qt::PlainText);
    if (caption)
        label->setText(QString::fromUtf8(caption));
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

TQuestionPanel MakeQuestionPanel(QWidget* parent, const char* errorName)
{
    TQuestionPanel p;
    p.Panel = new QFrame(parent);
    p.Panel->setObjectName("pnlQuestion");
    p.Panel->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(p.Panel);
    layout->setContentsMargins(1, 1, 1, 1);
    // The viewer host and the error label have equal stretch in one layout. While the label is
    // hidden it takes no room; the owner shows one in place of the other. The widgets belong to
    // their Qt parents, and the returned struct only points at them.
    p.Host = new TQuestionViewHost(p.Panel);
    layout->addWidget(p.Host, 1);
    p.Error = MakeSessionLabel(p.Panel, errorName, nullptr, true);
    p.Error->setAlignment(Qt::AlignCenter);
    p.Error->setWordWrap(true);
    SetFixedTextColour(*p.Error, QColor(128, 0, 0));
    p.Error->hide();
    layout->addWidget(p.Error, 1);
    return p;
}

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
    // Computed from the present width at every call, so a resize leaves no stored geometry to
    // refresh.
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
        // A segment with Left 10 and Width 20 covers pixels 11 to 28. One of width 2 or less has
        // nothing left and is not painted, though it keeps its index.
        if (r.isEmpty())
            continue;
        // Calling an empty std::function would throw, so a default cell stands in when CellOf is
        // not set.
        const TDiagramCell cell = CellOf ? CellOf(i) : TDiagramCell{};
        if (cell.Filled) {
            painter.fillRect(r, cell.Fill);
            painter.setPen(Qt::black);
        } else {
            painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        }
        painter.setBrush(Qt::NoBrush);
        // With a one-pixel pen drawRect reaches one pixel past the rectangle's width and height;
        // shrinking by one keeps the outline on the edge of r.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        if (i != current_)
            continue;
        // The selection colour replaces the outline just drawn and adds a second ring inside it. A
        // third ring in the background colour then parts the frame from the fill, if the segment
        // is large enough to have an interior.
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
    // The click is only reported; current_ stays as it is until the owner calls SetCurrent. Clicks
    // outside the segments and on the current one emit nothing.
    if (index >= 0 && index != current_)
        emit SegmentClicked(index);
}
