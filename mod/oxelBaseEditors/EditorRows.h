#pragma once
// The scrolling list of rows the kinds' editors show under the question text: one row per
// option, pattern, item, pair or category. A row holds a column of small controls on its left
// (a check box, state pictures) and its content beside them: paper frames or any widget. Paper
// frames grow by kGrowth pixels while they are entered, pushing the rows below down, and
// shrink back when left. Editors rebuild the rows whenever their list changes.

#include <QScrollArea>
#include <QWidget>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;
class TPaper;
class TPaperEditorFrame;

// The small height of a row's paper frame, and what it gains while entered.
constexpr int kRowFrameHeight = 80;
constexpr int kFrameGrowth = 150;

// Keeps target at least small pixels high, or small + kFrameGrowth while frame's tool panel is
// shown; never below what target's content needs at the desktop's font.
void MakeGrowing(TPaperEditorFrame& frame, QWidget& target, int small);
// Whether target is at its grown height.
bool IsGrown(const QWidget& target);

class TEditorRow : public QWidget {
    Q_OBJECT

public:
    explicit TEditorRow(QWidget* parent = nullptr);

    // The column left of the content; 25 pixels wide at least.
    QVBoxLayout& Side() const { return *side_; }
    // The content, left to right.
    QHBoxLayout& Content() const { return *content_; }

    // A new paper frame over paper in the content, 80 pixels high, growing while entered;
    // name is its object name and the viewer's accessible name.
    TPaperEditorFrame& AddPaperFrame(TPaper& paper, const QString& accessibleName);
    const std::vector<TPaperEditorFrame*>& Frames() const { return frames_; }

private:
    QVBoxLayout* side_;
    QHBoxLayout* content_;
    std::vector<TPaperEditorFrame*> frames_;
};

// The scroll box of rows ("sbxAnswers"): no border, no horizontal scroll bar; the wheel
// scrolls it by a third of the wheel's delta while its scroll bar shows.
class TEditorRowList : public QScrollArea {
    Q_OBJECT

public:
    explicit TEditorRowList(QWidget* parent = nullptr);

    int RowCount() const { return static_cast<int>(rows_.size()); }
    TEditorRow& Row(int index) const;
    // Appends an empty row (shown once the event loop lays it out).
    TEditorRow& AddRow();
    // Removes every row; the focus leaves them first, without growing or shrinking anything.
    void Clear();
    // Removes one row, the focus leaving it first as Clear does; the rows below move up.
    void RemoveRow(int index);
    // Puts row from at index to, the rows between shifting by one; a picture of a list whose
    // item moved, without building any frame anew.
    void MoveRow(int from, int to);

    // The row that holds widget, -1 for none.
    int RowOf(const QWidget* widget) const;
    // The row that holds the focused widget, -1 when the focus is elsewhere.
    int FocusedRow() const;
    // Index of the row whose frame holds widget (the frame's viewer or a tool button), -1
    // when widget is in no frame of a row.
    int FrameRowOf(const QWidget* widget) const;

    // Lays the rows out now, so positions can be read and scrolled to at once.
    void LayOut();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TakeFocusFrom(int row);
    void RenameRows();

    QWidget* inner_;
    QVBoxLayout* rowsLayout_;
    std::vector<TEditorRow*> rows_;
};
