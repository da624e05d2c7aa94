#pragma once
// The caret, selection and edits of a paper shown in a viewer, kept apart from the window so
// that they are tested without a screen: the viewer forwards keys and clicks and paints what
// this core has laid out. Every edit goes through the paper; the layout follows its version.

#include <memory>
#include <optional>

#include "mod/paper/PaperLayout.h"

class TPaperEditCore {
public:
    TPaperEditCore(TPaper& paper, const IPaperMetrics& metrics);

    TPaper& Paper() const { return paper_; }
    // The available width as the window computes it, and the margins.
    void SetGeometry(int availableWidth, int margin, int spacing);
    int AvailableWidth() const { return availableWidth_; }
    int Margin() const { return margin_; }
    int Spacing() const { return spacing_; }
    void InvalidateLayout() { valid_ = false; }
    // Forgets what the last layout and its measures can lend to the next one.
    void ForgetLayout()
    {
        layout_.Clear();
        layout_.ClearMeasures();
        valid_ = false;
    }
    // Lays out when the paper or the geometry changed since the last time.
    const TPaperLayout& Layout();
    // A change of the paper: the selection becomes empty at 0, the caret is clamped.
    void PaperChanged();

    int Caret();
    int DesiredX() const { return desiredX_; }
    int SelStart();
    int SelLength();
    bool HasSelection() { return SelLength() > 0; }
    void SetSelection(int start, int length);
    void SelectAll();
    void SetCaretPosition(int position, std::optional<int> desiredX = std::nullopt);
    void MoveCaret(bool extend, int position, std::optional<int> desiredX = std::nullopt);
    // The desired x on the caret's line when it maps back to the caret, else its own point.
    TPaperPoint GetCaretPoint();

    // Navigation targets of the keys.
    int LineEnd();
    int LineStart();
    int PreviousBlockStart();
    int NextBlockStart();
    int LineUpDown(int delta);

    void DeleteRange(int start, int count);
    void DeleteSelection();
    void InsertPaperAt(int position, const TPaper& source);
    void InsertPaper(const TPaper& source);
    void InsertObject(std::unique_ptr<TPaperObject> obj);
    void CopyRangeToPaper(int start, int count, TPaper& dest);
    // Typing: control characters below 32 are ignored.
    void TypeChar(char32_t c);
    void InsertLineBreak();
    // The picture block when exactly one picture is selected.
    const TPaperBlock* GetSelectedPicture();

private:
    void Sync();
    const TPaperBlock& BlockAt(int position);

    TPaper& paper_;
    TPaperLayout layout_;
    int availableWidth_ = 300;
    int margin_ = 2;
    int spacing_ = 2;
    bool valid_ = false;
    bool layingOut_ = false;
    int64_t laidOutVersion_ = -1;
    int caret_ = 0;
    int desiredX_ = 0;
    int selStart_ = 0;
    int selLength_ = 0;
};
