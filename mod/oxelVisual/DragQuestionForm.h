#pragma once
// The base of the views answered by dragging item cards: ordering, matching and classification.
// Cards are read-only paper viewers inside a scrolling items box; the drop targets, the lines
// and the divider are painted by the box's content. A card follows the mouse while held, the
// box scrolls while the card is held near its edges, and a drop becomes a new answer state of
// the kind. After every drag the view is laid out from the state again.

#include <optional>
#include <vector>

#include "mod/oxelVisual/DragLayout.h"
#include "mod/oxelVisual/PaperQuestionForm.h"
#include "tech/ui/AppSignals.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/MouseEvents.h"

class TMappingQuestionState;
class TPaper;

// The content of the items box: paints the targets, the lines, the slot numbers and the
// divider under the cards.
class TItemsCanvas : public QWidget {
    Q_OBJECT

public:
    explicit TItemsCanvas(QWidget* parent = nullptr);

    struct TTarget {
        QRect Rect;
        QColor Color;
    };
    std::vector<TTarget> Targets;
    std::vector<QRect> Lines;
    std::vector<std::pair<QRect, QString>> Labels;
    QRect Divider;

    void SetTargetColor(int index, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
};

enum class TDragState { Idle, Pressed, Dragging };

class TDragQuestionForm : public TPaperQuestionForm, public IMouseEvents {
    Q_OBJECT
    OX_CLASS(TDragQuestionForm, TPaperQuestionForm);

public:
    explicit TDragQuestionForm(TQuestion& question);
    ~TDragQuestionForm() override;

    TDragState DragState() const { return dragState_; }
    int CardCount() const { return static_cast<int>(cards_.size()); }
    TPaperViewer& Card(int index) const { return *cards_.at(static_cast<size_t>(index)); }
    QScrollArea& ItemsBox() const { return *sbxItems_; }
    const TDragLayout& Layout() const { return layout_; }
    QColor TargetColor(int index) const;
    bool DragScrollActive() const { return tmDragScroll_.IsActive(); }
    // The target the card lies over now; -1 for none.
    int GetContainerIndexUnderItem(const TPaperViewer& card) const;

    // The font of the slot numbers: 18 pt.
    static QFont LabelFont();
    // One tick of the drag-scroll timer (every 100 ms while dragging).
    void tmDragScrollTimer();

    // ---- IMouseEvents of the cards
    void MouseDown(QWidget* sender, Qt::MouseButton button, TShiftState shift, int x,
                   int y) override;
    void MouseMove(QWidget* sender, TShiftState shift, int x, int y) override;
    void MouseUp(QWidget* sender, Qt::MouseButton button, TShiftState shift, int x, int y) override;

protected:
    // Places the kind's cards and targets for a box of boxWidth; the view applies it.
    virtual TDragLayout PlaceControls(int boxWidth, int scrollBarWidth) = 0;
    virtual int TargetUnderCard(const QRect& card) const = 0;
    // The colour of target when the card under the mouse is not over it.
    virtual QColor NormalTargetColor(int target) const = 0;
    // The answer after card was dropped on target (-1: none).
    virtual TIntegerArray DropAnswer(const TIntegerArray& answer, int card, int target) const = 0;
    virtual TMappingQuestionState& AnswerState() const = 0;

    // A card viewer for paper, registered for dragging.
    TPaperViewer& AddCard(const TPaper& paper);
    // A read-only viewer in the box that is not dragged (base items, titles).
    TPaperViewer& AddFixed(const TPaper& paper, bool border, const QString& name);
    // The tallest content among viewers at width.
    static int MaxContentHeight(const std::vector<TPaperViewer*>& viewers, int width);
    const std::vector<TPaperViewer*>& Cards() const { return cards_; }
    const std::vector<TPaperViewer*>& FixedViewers() const { return fixed_; }
    // The card being dragged; null when none.
    const TPaperViewer* DraggedCard() const { return dragCard_; }
    void MakeLayout() override;
    QScrollArea* WheelBox() const override { return sbxItems_; }
    void keyPressEvent(QKeyEvent* event) override;

private:
    void NotifyBeginDrag();
    void NotifyDragging();
    void NotifyEndDrag();
    void FinishDrag();
    void DragTo(const QPoint& globalMouse);
    QPoint CanvasOffset() const;

    TItemsBox* sbxItems_;
    TItemsCanvas* canvas_;
    TGuardedTimer tmDragScroll_;
    std::vector<TPaperViewer*> cards_;
    std::vector<TPaperViewer*> fixed_;
    TDragLayout layout_;
    TDragState dragState_ = TDragState::Idle;
    TPaperViewer* dragCard_ = nullptr;
    QPoint pressPos_;    // the card's top left in the box's visible area at the press
    QPoint pressMouse_;  // the mouse on the screen at the press
    std::optional<QPoint> lastMouse_;
    int highlighted_ = -1;
    TAppSignals appSignals_{this};
};

// The answer of a drag view's state checked against the view: length and every value in
// -1..count-1, each at most once when unique; anything else raises EIncompatibleQuestionState.
void CheckDragAnswer(const TIntegerArray& answer, size_t length, int count, bool unique);

// The kinds whose targets are slots holding one card each (ordering and matching): the
// answer gives per slot its card or -1.
class TSlotQuestionForm : public TDragQuestionForm {
    Q_OBJECT
    OX_CLASS(TSlotQuestionForm, TDragQuestionForm);

public:
    using TDragQuestionForm::TDragQuestionForm;

protected:
    int TargetUnderCard(const QRect& card) const override;
    // Grey when the slot is empty or holds the dragged card itself, light blue otherwise.
    QColor NormalTargetColor(int target) const override;
    TIntegerArray DropAnswer(const TIntegerArray& answer, int card, int target) const override;
};
