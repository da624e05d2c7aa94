#pragma once
// The window control that shows a paper: it lays it out through the editing core, paints the
// lines that meet the exposed area, scrolls vertically and turns keys and mouse into caret,
// selection and edits. Read-only viewers show texts to students; editable ones serve authors.
// Screen readers read its text (pictures as U+FFFC, line breaks as "\n"), caret and
// selection; a read-only viewer leaves Enter to the dialog's default button.

#include <QAbstractScrollArea>
#include <QFont>
#include <map>
#include <memory>

#include "mod/paper/PaperEditing.h"
#include "mod/paperUi/PaperPictures.h"
#include "tech/ui/Bevel.h"
#include "tech/ui/CommandGuard.h"
#include "tech/ui/MouseEvents.h"

// Measures with a widget's font and decodes pictures once per stored picture.
class TQtPaperMetrics : public IPaperMetrics {
public:
    explicit TQtPaperMetrics(const QFont& font) : font_(font) {}
    void SetFont(const QFont& font) { font_ = font; }
    int TextWidth(std::u32string_view text) const override;
    int TextHeight(std::u32string_view text) const override;
    bool PictureSize(const TGPO& picture, int& width, int& height) const override;
    // The decoded image; null when it cannot be decoded.
    const QImage& Image(const TGPO& picture) const;

private:
    QFont font_;
    struct TCached {
        int64_t Size = -1;
        QImage Image;
    };
    mutable std::map<const TGPO*, TCached> images_;
};

class TPaperViewer : public QAbstractScrollArea {
    Q_OBJECT

public:
    // Owns a new empty paper.
    explicit TPaperViewer(QWidget* parent = nullptr);
    // Shows paper without owning it; takes its OnChange.
    TPaperViewer(TPaper& paper, QWidget* parent);
    ~TPaperViewer() override;

    TPaper& Paper() const { return *paper_; }
    TPaperEditCore& Editor() { return *core_; }

    int Margin() const { return margin_; }
    void SetMargin(int value);
    int Spacing() const { return spacing_; }
    void SetSpacing(int value);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    bool AlwaysSelectable() const { return alwaysSelectable_; }
    void SetAlwaysSelectable(bool value);
    bool Border() const { return border_; }
    void SetBorder(bool value);
    // Set by the owner before use: no vertical scroll bar, no room for it, no scrolling.
    bool HideScrollBar() const { return hideScrollBar_; }
    void SetHideScrollBar(bool value);
    const TBevel& Bevel() const { return bevel_; }
    void SetBevel(const TBevel& value);
    void SetBevelKind(TBevelKind value);
    void SetBevelInner(TBevelCut value);
    void SetBevelOuter(TBevelCut value);
    void SetBevelEdges(unsigned value);
    void SetBevelWidth(int value);
    // The background; selected content is drawn in its inverse.
    QColor Color() const { return color_; }
    void SetColor(const QColor& value);
    bool Selectable() const { return !readOnly_ || alwaysSelectable_; }

    int GetContentHeight();
    void SetSelection(int start, int length);
    void SelectAll();
    // Scrolls by a wheel turn; true when it scrolled. Owners forward wheel turns here too.
    bool HandleMouseWheel(Qt::KeyboardModifiers shift, int wheelDelta, const QPoint& mousePos);
    // Drag handlers (the drag question forms) are called after the viewer's own handling of
    // each press, move and release; the viewer does not own them, and one that goes away
    // first removes itself.
    void AddDragHandler(IMouseEvents& handler) { mouseListeners_.Add(handler); }
    void RemoveDragHandler(IMouseEvents& handler) { mouseListeners_.Remove(handler); }
    bool HasSelection() { return core_->HasSelection(); }

    void DeleteSelection();
    void CopySelection();
    void CutSelection();
    int GetPasteFormats() const;
    std::optional<TPasteKind> ChoosePasteFormat() const;
    void Paste(TPasteKind kind, bool replaceSelection);
    void PasteDefault(bool replaceSelection);
    void InsertPaper(const TPaper& paper);
    const TPaperBlock* GetSelectedPicture() { return core_->GetSelectedPicture(); }
    // The caret rectangle in viewport coordinates; empty when there is none.
    QRect CaretRect();
    // The rectangle of the content at position, in viewport coordinates; empty past the end.
    QRect PositionRect(int position);
    // The content position a click at point (viewport coordinates) would place the caret at.
    int PositionAtPoint(const QPoint& point);
    // The content as text, one character per content position.
    std::u32string ContentText();

signals:
    // A press on a block of content.
    void ContentClicked();
    // A left press and release in the viewer.
    void Clicked();
    void Resized();
    // The caret, the selection, the content or ReadOnly changed.
    void SelectionChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void Init();
    void UpdateGeometry();
    void UpdateScrollRange();
    void ScrollBarAction(int action);
    void ScrollTo(int position);
    int ScrollPosition() const;
    void ScrollCaretIntoView();
    void MoveCaret(bool extend, int position, std::optional<int> desiredX = std::nullopt);
    void PlaceCaretAt(const QPoint& point, bool extend);
    void PageMove(int direction, bool extend);
    void AutoScroll();
    void PaintBlock(QPainter& p, const TPaperBlock& block, int selCount, int selOffset, int dy);

    std::unique_ptr<TPaper> ownPaper_;
    TPaper* paper_;
    TQtPaperMetrics metrics_;
    std::unique_ptr<TPaperEditCore> core_;
    int margin_ = 2;
    int spacing_ = 2;
    bool readOnly_ = false;
    bool alwaysSelectable_ = false;
    bool border_ = false;
    bool hideScrollBar_ = false;
    TBevel bevel_;
    QColor color_ = Qt::white;
    bool selecting_ = false;
    bool focusingClick_ = false;
    TMouseListeners mouseListeners_;
    QPoint pressPoint_{2147483647, 2147483647};
    TGuardedTimer autoScroll_;
};

// Makes screen readers ask the viewers for their text (once per program).
void InstallPaperViewerAccessibility();
