#include "mod/oxelBaseEditors/EditorRows.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "mod/paperUi/PaperEditorFrame.h"
#include "tech/core/Exceptions.h"

namespace {

const char kSmallHeight[] = "oxSmallHeight";
const char kGrown[] = "oxGrown";

void ApplyHeight(QWidget& target)
{
    const int small = target.property(kSmallHeight).toInt();
    const int wanted = small + (target.property(kGrown).toBool() ? kFrameGrowth : 0);
    // Content that needs more at a large font keeps what it needs.
    const int height = std::max(wanted, target.minimumSizeHint().height());
    target.setMinimumHeight(height);
    target.setMaximumHeight(height);
}

void SetGrown(QWidget& target, bool grown)
{
    if (target.property(kGrown).toBool() == grown)
        return;
    target.setProperty(kGrown, grown);
    ApplyHeight(target);
}

}  // namespace

void MakeGrowing(TPaperEditorFrame& frame, QWidget& target, int small)
{
    // The viewer scrolls: a line of text is all it needs, so the frame keeps the given height.
    frame.Viewer()->setMinimumHeight(frame.fontMetrics().height() + 8);
    target.setProperty(kSmallHeight, small);
    target.setProperty(kGrown, false);
    ApplyHeight(target);
    QWidget* t = &target;
    QObject::connect(&frame, &TPaperEditorFrame::ControlPanelShown, t, [t] { SetGrown(*t, true); });
    QObject::connect(&frame, &TPaperEditorFrame::ControlPanelHidden, t,
                     [t] { SetGrown(*t, false); });
}

bool IsGrown(const QWidget& target)
{
    return target.property(kGrown).toBool();
}

// ---- rows

TEditorRow::TEditorRow(QWidget* parent) : QWidget(parent)
{
    // As high as its content: the space left below the rows stays empty.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    side_ = new QVBoxLayout;
    side_->setContentsMargins(0, 0, 0, 0);
    side_->setSpacing(4);
    side_->addStretch();
    auto* sideHolder = new QWidget(this);
    sideHolder->setObjectName("pnlSide");
    sideHolder->setMinimumWidth(20);
    sideHolder->setLayout(side_);
    layout->addWidget(sideHolder, 0);
    content_ = new QHBoxLayout;
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(10);
    layout->addLayout(content_, 1);
}

TPaperEditorFrame& TEditorRow::AddPaperFrame(TPaper& paper, const QString& accessibleName)
{
    auto* frame = new TPaperEditorFrame(this);
    frame->SetModel(paper);
    frame->Viewer()->setAccessibleName(accessibleName);
    MakeGrowing(*frame, *frame, kRowFrameHeight);
    content_->addWidget(frame, 1, Qt::AlignTop);
    // Shown at once, not at the next turn of the event loop: a hidden frame adds no height to
    // the row, and a row laid out without it stays squeezed under the next one.
    frame->show();
    frames_.push_back(frame);
    return *frame;
}

// ---- the list

TEditorRowList::TEditorRowList(QWidget* parent) : QScrollArea(parent)
{
    setObjectName("sbxAnswers");
    // The rows' own controls take the focus; the wheel and the scroll bar move the list.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    inner_ = new QWidget;
    inner_->setObjectName("pnlRows");
    rowsLayout_ = new QVBoxLayout(inner_);
    rowsLayout_->setContentsMargins(10, 10, 10, 10);
    rowsLayout_->setSpacing(10);
    // The rows keep their heights however little room the list has: it scrolls instead.
    rowsLayout_->setSizeConstraint(QLayout::SetMinimumSize);
    rowsLayout_->addStretch();
    setWidget(inner_);
    viewport()->installEventFilter(this);
}

TEditorRow& TEditorRowList::Row(int index) const
{
    OX_ASSERT(index >= 0 && index < RowCount());
    return *rows_[static_cast<size_t>(index)];
}

TEditorRow& TEditorRowList::AddRow()
{
    auto* row = new TEditorRow(inner_);
    row->setObjectName(QString("Row%1").arg(rows_.size()));
    rowsLayout_->insertWidget(RowCount(), row);
    rows_.push_back(row);
    row->show();
    return *row;
}

void TEditorRowList::Clear()
{
    // Deleting a focused viewer would shrink its frame on the way out and move the focus into
    // a row that goes next; the list itself takes the focus for the time being.
    TakeFocusFrom(-1);
    setUpdatesEnabled(false);
    for (TEditorRow* row : rows_)
        delete row;
    rows_.clear();
    setUpdatesEnabled(true);
}

// row -1: whichever row has the focus.
void TEditorRowList::TakeFocusFrom(int row)
{
    const int focused = FocusedRow();
    if (focused < 0 || (row >= 0 && focused != row))
        return;
    setFocusPolicy(Qt::ClickFocus);
    setFocus();
    setFocusPolicy(Qt::NoFocus);
}

void TEditorRowList::RenameRows()
{
    for (size_t i = 0; i < rows_.size(); ++i)
        rows_[i]->setObjectName(QString("Row%1").arg(i));
}

void TEditorRowList::RemoveRow(int index)
{
    TEditorRow* row = &Row(index);
    TakeFocusFrom(index);
    rows_.erase(rows_.begin() + index);
    delete row;
    RenameRows();
}

void TEditorRowList::MoveRow(int from, int to)
{
    TEditorRow* row = &Row(from);
    OX_ASSERT(to >= 0 && to < RowCount());
    rowsLayout_->removeWidget(row);
    rowsLayout_->insertWidget(to, row);
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + to, row);
    RenameRows();
}

int TEditorRowList::RowOf(const QWidget* widget) const
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        for (size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i] == w)
                return static_cast<int>(i);
    return -1;
}

int TEditorRowList::FocusedRow() const
{
    return RowOf(QApplication::focusWidget());
}

int TEditorRowList::FrameRowOf(const QWidget* widget) const
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (qobject_cast<const TPaperEditorFrame*>(w))
            return RowOf(w);
    return -1;
}

void TEditorRowList::LayOut()
{
    for (TEditorRow* row : rows_)
        row->layout()->activate();
    rowsLayout_->activate();
    inner_->adjustSize();
}

bool TEditorRowList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport() && event->type() == QEvent::Wheel &&
        verticalScrollBar()->isVisible()) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() - wheel->angleDelta().y() / 3);
        wheel->accept();
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}
