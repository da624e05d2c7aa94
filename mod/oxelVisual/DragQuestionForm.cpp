/*
 * Runs the drag-and-drop question views: it holds the cards and fixed items on a scrolled canvas,
 * lays them out from the answer and follows the mouse. A drag goes from Idle to Pressed on a left
 * press and to Dragging on the first real movement; a release stores the new answer, and
 * FinishDrag then returns to Idle and lays everything out again. Derived forms supply the layout,
 * the hit test, the normal colours and the drop rule. The order in which they add cards matters,
 * because a card's index in cards_ is its number in the answer.
 */
#include "mod/oxelVisual/DragQuestionForm.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "mod/oxelBase/MappingState.h"
#include "mod/oxelVisual/QuestionLayout.h"
#include "mod/paperUi/PaperViewer.h"
#include "tech/ui/FormUtils.h"

namespace {

const QColor kSilver(192, 192, 192);
constexpr int kSpacerHeight = 13;

}  // namespace

TItemsCanvas::TItemsCanvas(QWidget* parent) : QWidget(parent)
{
    setObjectName("ItemsCanvas");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, kSilver);
    setPalette(p);
}

void TItemsCanvas::SetTargetColor(int index, const QColor& color)
{
    TTarget& target = Targets.at(static_cast<size_t>(index));
    if (target.Color == color)
        return;
    target.Color = color;
    // Only this target is repainted, which keeps highlighting cheap while a card moves.
    update(target.Rect);
}

void TItemsCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kSilver);
    p.setPen(Qt::black);
    for (const TTarget& t : Targets) {
        p.setBrush(t.Color);
        // An outline drawn with a one-pixel pen extends one pixel past the rectangle's width and
        // height, so it is shrunk to stay inside the target.
        p.drawRect(t.Rect.adjusted(0, 0, -1, -1));
    }
    for (const QRect& line : Lines)
        p.fillRect(line, Qt::black);
    p.fillRect(Divider, QColor(128, 128, 128));
    p.setFont(TDragQuestionForm::LabelFont());
    for (const auto& [rect, text] : Labels)
        p.drawText(rect, Qt::AlignLeft | Qt::AlignTop, text);
}

// ---- TDragQuestionForm

TDragQuestionForm::TDragQuestionForm(TQuestion& question) : TPaperQuestionForm(question)
{
    sbxItems_ = new TItemsBox(this);
    sbxItems_->setObjectName("sbxItems");
    sbxItems_->setAccessibleName(QString::fromUtf8("Элементы ответа"));
    QPalette p = sbxItems_->palette();
    p.setColor(QPalette::Window, kSilver);
    p.setColor(QPalette::Base, kSilver);
    sbxItems_->setPalette(p);
    sbxItems_->viewport()->setPalette(p);
    canvas_ = new TItemsCanvas;
    sbxItems_->setWidget(canvas_);
    tmDragScroll_.SetInterval(100);
    connect(&tmDragScroll_, &TGuardedTimer::Timeout, this, &TDragQuestionForm::tmDragScrollTimer);
    // A drag ends when its card loses the focus (another window, a click elsewhere).
    appSignals_.OnFocusChanged([this](QWidget*, QWidget* now) {
        // FinishDrag stores no answer, so losing the focus cancels the drag and the card goes
        // back.
        if (dragState_ != TDragState::Idle && now != dragCard_)
            FinishDrag();
    });
    setFocusProxy(sbxItems_);
}

TDragQuestionForm::~TDragQuestionForm()
{
    // The cards are child widgets that outlive this destructor's body, so they must stop referring
    // to this handler before it goes.
    for (TPaperViewer* card : cards_)
        card->RemoveDragHandler(*this);
}

QFont TDragQuestionForm::LabelFont()
{
    QFont font = QApplication::font();
    font.setPointSize(18);
    return font;
}

TPaperViewer& TDragQuestionForm::AddCard(const TPaper& paper)
{
    auto* card = new TPaperViewer(canvas_);
    card->setObjectName("Card" + QString::number(cards_.size() + 1));
    card->setAccessibleName(QString::fromUtf8("Элемент ") + QString::number(cards_.size() + 1));
    card->SetBorder(true);
    card->SetHideScrollBar(true);
    card->Paper().Assign(paper);
    card->SetReadOnly(true);
    card->AddDragHandler(*this);
    // The canvas owns the card as its parent; cards_ only keeps the order that links a card to its
    // answer number.
    cards_.push_back(card);
    return *card;
}

TPaperViewer& TDragQuestionForm::AddFixed(const TPaper& paper, bool border, const QString& name)
{
    auto* viewer = new TPaperViewer(canvas_);
    viewer->setObjectName(name);
    viewer->setAccessibleName(name);
    viewer->SetBorder(border);
    viewer->SetHideScrollBar(true);
    viewer->Paper().Assign(paper);
    viewer->SetReadOnly(true);
    // No drag handler is added, so a fixed item cannot be picked up.
    fixed_.push_back(viewer);
    return *viewer;
}

int TDragQuestionForm::MaxContentHeight(const std::vector<TPaperViewer*>& viewers, int width)
{
    int height = 0;
    for (TPaperViewer* v : viewers) {
        // The content height depends on the width, so each viewer is resized before it is
        // measured. It keeps this provisional size until MakeLayout sets its geometry.
        v->resize(width, v->height());
        height = std::max(height, v->GetContentHeight());
    }
    return height;
}

QColor TDragQuestionForm::TargetColor(int index) const
{
    return canvas_->Targets.at(static_cast<size_t>(index)).Color;
}

int TDragQuestionForm::GetContainerIndexUnderItem(const TPaperViewer& card) const
{
    return TargetUnderCard(card.geometry());
}

QPoint TDragQuestionForm::CanvasOffset() const
{
    return canvas_->pos();  // the content's top left in the visible area: (0, -scroll)
}

void TDragQuestionForm::MakeLayout()
{
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, sbxItems_);
    layout_ = PlaceControls(width(), bar);
    // The layout must hold a rectangle for every card, as this loop does not check its length.
    for (size_t i = 0; i < cards_.size(); ++i)
        cards_[i]->setGeometry(layout_.Cards[i]);
    // Bounded by both lists, since a sequence layout has no fixed rectangles.
    for (size_t i = 0; i < fixed_.size() && i < layout_.Fixed.size(); ++i)
        fixed_[i]->setGeometry(layout_.Fixed[i]);
    canvas_->Targets.clear();
    for (size_t i = 0; i < layout_.Targets.size(); ++i)
        canvas_->Targets.push_back({layout_.Targets[i], QColor()});
    for (size_t i = 0; i < layout_.Targets.size(); ++i)
        canvas_->Targets[i].Color = NormalTargetColor(static_cast<int>(i));
    canvas_->Lines = layout_.Lines;
    canvas_->Labels.clear();
    const int labelHeight = QFontMetrics(LabelFont()).height();
    for (size_t i = 0; i < layout_.LabelTops.size(); ++i)
        canvas_->Labels.emplace_back(QRect(10, layout_.LabelTops[i], 30, labelHeight),
                                     QString::number(i + 1));
    SplitWithBox(*sbxItems_, layout_.Needed);
    // The content is as wide as the visible area, which the vertical bar may narrow.
    const int contentHeight = layout_.SpacerTop + kSpacerHeight;
    // The first resize can bring up the vertical bar, which narrows the viewport; the second pass
    // then fits the canvas to the width that is left.
    for (int pass = 0; pass < 2; ++pass) {
        const QSize client = sbxItems_->viewport()->size();
        canvas_->resize(client.width(), std::max(contentHeight, client.height()));
    }
    // The divider runs the whole scrolled height.
    canvas_->Divider = QRect(layout_.DividerLeft, 0, 2, canvas_->height());
    canvas_->update();
    // The targets have just been given their normal colours, so no highlight remains to be undone.
    highlighted_ = -1;
    // Tab reads the question, then the items where they now lie.
    SetTabOrderAsRead(*this);
}

// ---- dragging

void TDragQuestionForm::MouseDown(QWidget* sender, Qt::MouseButton button, TShiftState, int x,
                                  int y)
{
    const auto found = std::find(cards_.begin(), cards_.end(), sender);
    if (button != Qt::LeftButton || ReadOnly() || dragState_ != TDragState::Idle ||
        found == cards_.end())
        return;
    TPaperViewer* card = *found;
    card->raise();
    dragCard_ = card;
    // Kept in visible coordinates, so that the drag can go on correctly after the content has
    // scrolled.
    pressPos_ = card->pos() + CanvasOffset();
    // Global coordinates are needed because the card moves with the mouse, which would shift
    // positions measured within it.
    pressMouse_ = card->viewport()->mapToGlobal(QPoint(x, y));
    lastMouse_ = pressMouse_;
    dragState_ = TDragState::Pressed;
}

void TDragQuestionForm::MouseMove(QWidget* sender, TShiftState shift, int x, int y)
{
    if (dragState_ == TDragState::Idle || sender != dragCard_)
        return;
    // The button came up without a release reaching the card, so the drag is dropped and the
    // answer stays.
    if (!(shift.Buttons & Qt::LeftButton)) {
        FinishDrag();
        return;
    }
    const QPoint mouse = dragCard_->viewport()->mapToGlobal(QPoint(x, y));
    lastMouse_ = mouse;
    if (dragState_ == TDragState::Pressed) {
        // A press without movement stays Pressed, so a plain click neither starts the timer nor
        // changes the answer.
        if (mouse == pressMouse_)
            return;
        dragState_ = TDragState::Dragging;
        tmDragScroll_.Start();
        NotifyBeginDrag();
    }
    DragTo(mouse);
}

void TDragQuestionForm::DragTo(const QPoint& globalMouse)
{
    // The shift is measured from the press and not from the last move, so a card stopped at an
    // edge meets the mouse at the same grip when it comes back.
    const QPoint visible = DraggedCardPos(pressPos_, globalMouse - pressMouse_,
                                          sbxItems_->viewport()->size(), dragCard_->size());
    // Converts to canvas coordinates: scrolled by 120, a visible top of 30 becomes 150. The move
    // must precede NotifyDragging, which reads the card's geometry.
    dragCard_->move(visible - CanvasOffset());
    NotifyDragging();
}

void TDragQuestionForm::MouseUp(QWidget* sender, Qt::MouseButton button, TShiftState, int, int)
{
    if (button != Qt::LeftButton || sender != dragCard_)
        return;
    // The drop is handled before FinishDrag, which forgets the card and moves it away. ReadOnly is
    // asked again because it may have changed since the press.
    if (dragState_ == TDragState::Dragging && !ReadOnly())
        NotifyEndDrag();
    FinishDrag();
}

void TDragQuestionForm::FinishDrag()
{
    const bool dragging = dragState_ == TDragState::Dragging;
    // The drag is cleared before MakeLayout, because slot colours depend on which card is being
    // dragged. A card that was only pressed has not moved and needs no new layout.
    dragState_ = TDragState::Idle;
    dragCard_ = nullptr;
    lastMouse_.reset();
    if (dragging) {
        tmDragScroll_.Stop();
        MakeLayout();  // every card back where the state puts it
    }
}

void TDragQuestionForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();  // the card returns; the answer stays as it was
        FinishDrag();
        return;
    }
    TPaperQuestionForm::keyPressEvent(event);
}

void TDragQuestionForm::tmDragScrollTimer()
{
    QScrollBar* bar = sbxItems_->verticalScrollBar();
    if (dragState_ != TDragState::Dragging || !dragCard_ || !bar->isVisible() || !lastMouse_)
        return;
    const int clientHeight = sbxItems_->viewport()->height();
    // The top the card would have without limits, which shows how far the mouse has gone past the
    // edge. Pressed at 100 with the mouse moved from 400 to 650, it is 350.
    const int wouldBeTop = pressPos_.y() + lastMouse_->y() - pressMouse_.y();
    const int step = DragScrollStep(wouldBeTop, clientHeight, dragCard_->height());
    const int position = DragScrollPosition(bar->value(), step, canvas_->height(), clientHeight);
    // The card is not at an edge, or the content is already scrolled to its end.
    if (position == bar->value())
        return;
    // Scrolling changes CanvasOffset, so the card can be put back under the mouse only afterwards.
    // This works from lastMouse_, so scrolling continues while the mouse is held still.
    bar->setValue(position);
    // The card stays under the mouse while the content moves beneath it.
    DragTo(*lastMouse_);
}

void TDragQuestionForm::NotifyBeginDrag()
{
    // With no target marked, the first NotifyDragging lights up even the slot the card is lifted
    // from.
    highlighted_ = -1;
}

void TDragQuestionForm::NotifyDragging()
{
    const int target = GetContainerIndexUnderItem(*dragCard_);
    if (target == highlighted_)
        return;
    // The old target gets its normal colour back before the new one lights up, so at most one is
    // highlighted.
    if (highlighted_ >= 0)
        canvas_->SetTargetColor(highlighted_, NormalTargetColor(highlighted_));
    if (target >= 0)
        canvas_->SetTargetColor(target, QColor::fromRgb(kHotTargetRgb));
    highlighted_ = target;
}

void TDragQuestionForm::NotifyEndDrag()
{
    const int card =
        static_cast<int>(std::find(cards_.begin(), cards_.end(), dragCard_) - cards_.begin());
    // A target of -1 is passed on too: it takes the card out of the answer and back to the pool.
    const int target = GetContainerIndexUnderItem(*dragCard_);
    TMappingQuestionState& state = AnswerState();
    TIntegerArray answer = DropAnswer(state.GetAnswer(), card, target);
    // A drop that changes nothing does not set the state.
    if (answer != state.GetAnswer())
        state.SetAnswer(std::move(answer));
}

void CheckDragAnswer(const TIntegerArray& answer, size_t length, int count, bool unique)
{
    // The length is compared first; count and unique then go to MappingFits to judge the entries.
    // Forms call this before adding cards, so a bad answer never reaches the layout.
    if (answer.size() != length || !MappingFits(answer, count, unique))
        throw EIncompatibleQuestionState();
}

// ---- TSlotQuestionForm

int TSlotQuestionForm::TargetUnderCard(const QRect& card) const
{
    return SlotUnderCard(card, Layout().Targets, Layout().TargetHeight);
}

QColor TSlotQuestionForm::NormalTargetColor(int target) const
{
    const int card = AnswerState().GetAnswer().at(static_cast<size_t>(target));
    // The slot of the card being dragged counts as empty although the answer still names it until
    // the drop.
    const bool empty = card < 0 || Cards().at(static_cast<size_t>(card)) == DraggedCard();
    return QColor::fromRgb(empty ? kEmptyTargetRgb : kChosenRgb);
}

TIntegerArray TSlotQuestionForm::DropAnswer(const TIntegerArray& answer, int card, int target) const
{
    return DropOnSlot(answer, card, target);
}
