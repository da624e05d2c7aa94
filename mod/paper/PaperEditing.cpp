/*
 * Keeps a caret and a selection as character positions and turns them into edits of a paper's
 * objects. A position is mapped through the layout's blocks to an object and a character in it;
 * then the paper is changed, which raises its version. The edits do not touch the layout: the next
 * call that needs it sees the new version and builds it again. Edits therefore start with Sync,
 * directly or through another method, because old blocks do not fit a changed paper.
 */
#include "mod/paper/PaperEditing.h"

#include <algorithm>
#include <cassert>

#include "tech/core/Exceptions.h"
#include "tech/core/Utf8.h"

namespace {

// The cast is unchecked: the caller must know that obj is a run, from IsRun or from a Text block.
// Decoding gives one element per code point, so indexes match content positions.
std::u32string RunText(const TPaperObject& obj)
{
    return Utf8ToU32(static_cast<const TTPO&>(obj).Text());
}

void SetRunText(TPaperObject& obj, const std::u32string& text)
{
    static_cast<TTPO&>(obj).SetText(U32ToUtf8(text));
}

bool IsRun(const TPaperObject& obj)
{
    return dynamic_cast<const TTPO*>(&obj) != nullptr;
}

}  // namespace

TPaperEditCore::TPaperEditCore(TPaper& paper, const IPaperMetrics& metrics)
    : paper_(paper), layout_(metrics)
{}

void TPaperEditCore::SetGeometry(int availableWidth, int margin, int spacing)
{
    OX_ASSERT(margin >= 0 && spacing >= 0);
    if (availableWidth != availableWidth_ || margin != margin_ || spacing != spacing_)
        valid_ = false;
    availableWidth_ = availableWidth;
    margin_ = margin;
    spacing_ = spacing;
}

void TPaperEditCore::PaperChanged()
{
    valid_ = false;
    selStart_ = 0;
    selLength_ = 0;
}

void TPaperEditCore::Sync()
{
    // This comparison must precede Layout, which stores the new version. A change of geometry
    // alone leaves the version equal, so the selection survives it.
    if (laidOutVersion_ != paper_.Version()) {
        selStart_ = 0;
        selLength_ = 0;
    }
    Layout();
}

const TPaperLayout& TPaperEditCore::Layout()
{
    if (!valid_ || laidOutVersion_ != paper_.Version()) {
        // A metrics call that came back here would lay out over a half-built layout.
        OX_ASSERT(!layingOut_);
        layingOut_ = true;
        try {
            // If this throws, laidOutVersion_ and valid_ keep their old values, so the next call
            // builds again.
            layout_.Build(paper_, availableWidth_, margin_, spacing_);
        } catch (...) {
            // A half-built layout lends nothing to the next one.
            layout_.Clear();
            layingOut_ = false;
            throw;
        }
        layingOut_ = false;
        laidOutVersion_ = paper_.Version();
        valid_ = true;
        caret_ = std::clamp(caret_, 0, layout_.GetContentLength());
    }
    return layout_;
}

int TPaperEditCore::Caret()
{
    Sync();
    return caret_;
}

int TPaperEditCore::SelStart()
{
    Sync();
    return selStart_;
}

int TPaperEditCore::SelLength()
{
    Sync();
    return selLength_;
}

void TPaperEditCore::SetSelection(int start, int length)
{
    Sync();
    const int len = layout_.GetContentLength();
    // The start stays on a character, while the caret may stand after the last one. With 10
    // characters, start 8 and length 5 select 2 characters at 8 and put the caret at 10.
    selStart_ = std::clamp(start, 0, std::max(len - 1, 0));
    selLength_ = std::clamp(length, 0, std::max(len - selStart_, 0));
    SetCaretPosition(start + length);
}

void TPaperEditCore::SelectAll()
{
    SetSelection(0, Layout().GetContentLength());
}

void TPaperEditCore::SetCaretPosition(int position, std::optional<int> desiredX)
{
    Sync();
    caret_ = std::clamp(position, 0, layout_.GetContentLength());
    desiredX_ = desiredX ? *desiredX : layout_.PointFromPosition(caret_).X;
}

void TPaperEditCore::MoveCaret(bool extend, int position, std::optional<int> desiredX)
{
    Sync();
    position = std::clamp(position, 0, layout_.GetContentLength());
    if (extend && position != caret_) {
        if (selLength_ > 0) {
            int anchor;
            // The end opposite the caret is the anchor and stays put. With 3 to 7 selected and the
            // caret at 7, moving to 1 selects 1 to 3; with the caret at 3, moving to 5 selects 5
            // to 7.
            if (caret_ == selStart_)
                anchor = selStart_ + selLength_;
            else if (caret_ == selStart_ + selLength_)
                anchor = selStart_;
            else
                anchor = caret_;
            selStart_ = std::min(anchor, position);
            selLength_ = std::abs(position - anchor);
        } else {
            selStart_ = std::min(caret_, position);
            selLength_ = std::abs(position - caret_);
        }
    } else if (!extend) {
        selLength_ = 0;
    }
    SetCaretPosition(position, desiredX);
}

TPaperPoint TPaperEditCore::GetCaretPoint()
{
    Sync();
    const TPaperPoint actual = layout_.PointFromPosition(caret_);
    // Beyond the end of a short line the desired x can still map to the caret; it is then kept,
    // and LineUpDown goes on in the same column.
    if (layout_.PositionFromPoint(desiredX_, actual.Line) == caret_)
        return {desiredX_, actual.Line};
    return actual;
}

int TPaperEditCore::LineEnd()
{
    const TPaperLayout& l = Layout();
    const int len = l.GetContentLength();
    const int line = l.LineAtPosition(caret_);
    if (line < 0)
        return len;
    const TPaperLine& ln = l.Lines()[static_cast<size_t>(line)];
    const bool last = line == static_cast<int>(l.Lines().size()) - 1;
    const TPaperBlock& lastBlock =
        l.Blocks()[static_cast<size_t>(ln.FirstBlock + ln.BlockCount - 1)];
    // Only a last line without a break lets the caret stand after its last character. Elsewhere
    // the position after it belongs to the next line, so "ab" and a break at positions 0 to 2 end
    // at 2.
    if (last && lastBlock.Kind != TPaperBlockKind::LineFeed)
        return len;
    return ln.Position + ln.Length - 1;
}

int TPaperEditCore::LineStart()
{
    const TPaperLayout& l = Layout();
    const int line = l.LineAtPosition(caret_);
    // No line means the caret is at the end of the content: already at a line start when the paper
    // is empty or ends with a break, else on the last line.
    if (line < 0)
        return l.Lines().empty() || l.EndsWithLineFeed() ? caret_ : l.Lines().back().Position;
    return l.Lines()[static_cast<size_t>(line)].Position;
}

int TPaperEditCore::PreviousBlockStart()
{
    const TPaperLayout& l = Layout();
    if (l.Blocks().empty())
        return 0;
    const int b = l.BlockAtPosition(caret_);
    if (b < 0)
        return l.Blocks().back().Position;
    const TPaperBlock& block = l.Blocks()[static_cast<size_t>(b)];
    // Inside a block the target is its own start; at its start, the block before.
    if (block.Position < caret_)
        return block.Position;
    return b > 0 ? l.Blocks()[static_cast<size_t>(b - 1)].Position : 0;
}

int TPaperEditCore::NextBlockStart()
{
    const TPaperLayout& l = Layout();
    const int b = l.BlockAtPosition(caret_);
    if (b < 0 || b + 1 >= static_cast<int>(l.Blocks().size()))
        return l.GetContentLength();
    return l.Blocks()[static_cast<size_t>(b + 1)].Position;
}

int TPaperEditCore::LineUpDown(int delta)
{
    const TPaperPoint p = GetCaretPoint();
    return layout_.PositionFromPoint(p.X, std::max(p.Line + delta, 0));
}

const TPaperBlock& TPaperEditCore::BlockAt(int position)
{
    const int b = layout_.BlockAtPosition(position);
    // The position must lie inside the content and the layout must be current. The reference holds
    // only until the next build.
    OX_ASSERT(b >= 0);
    return layout_.Blocks()[static_cast<size_t>(b)];
}

void TPaperEditCore::DeleteRange(int start, int count)
{
    Sync();
    const int len = layout_.GetContentLength();
    start = std::clamp(start, 0, len);
    count = std::clamp(count, 0, len - start);
    if (count == 0)
        return;
    const TPaperBlock& b1 = BlockAt(start);
    const TPaperBlock& b2 = BlockAt(start + count - 1);
    // These are 1-based numbers, within their objects, of the first and last character to go. In
    // "hello world" the block "world" has Position 6 and StartIndex 7, so start 8 gives 9, the
    // "r".
    const int i1 = b1.StartIndex + (start - b1.Position);
    const int i2 = b2.StartIndex + (start + count - 1 - b2.Position);
    TPaperObject* first = &paper_.GetObjects(b1.ObjectIndex);
    TPaperObject* last = &paper_.GetObjects(b2.ObjectIndex);
    // Copied before the edits: a listener that asks for the layout during one replaces the blocks
    // that b1 and b2 refer to.
    const int index1 = b1.ObjectIndex;
    const int index2 = b2.ObjectIndex;
    if (first == last) {
        if (IsRun(*first)) {
            const std::u32string text = RunText(*first);
            // A run deleted whole goes as an object, and its neighbours may merge. Otherwise the
            // ends are joined: "hello" without characters 2 to 3 is "h" + "lo".
            if (i1 == 1 && i2 == static_cast<int>(text.size()))
                paper_.RemoveAndMerge(first);
            else
                SetRunText(*first, text.substr(0, static_cast<size_t>(i1 - 1)) +
                                       text.substr(static_cast<size_t>(i2)));
        } else {
            paper_.RemoveAndMerge(first);
        }
        return;
    }
    TPaperUpdate update(paper_);
    // Backwards, so that the indexes still to delete do not shift.
    for (int j = index2 - 1; j > index1; --j)
        paper_.Delete(j);
    if (IsRun(*last) && i2 < static_cast<int>(RunText(*last).size()))
        SetRunText(*last, RunText(*last).substr(static_cast<size_t>(i2)));
    else
        paper_.Remove(last);
    if (IsRun(*first) && i1 > 1)
        SetRunText(*first, RunText(*first).substr(0, static_cast<size_t>(i1 - 1)));
    else
        paper_.Remove(first);
    // What is left of both ends now meets around index1. The right joint goes first, since merging
    // at index1 - 1 would move the object at index1.
    paper_.MergeTextObjects(index1);
    paper_.MergeTextObjects(index1 - 1);
}

void TPaperEditCore::DeleteSelection()
{
    Sync();
    if (selLength_ <= 0)
        return;
    // Copied, because the paper's change makes Sync empty the selection. The caret moves to the
    // start first; that position still exists after the deletion, so the later clamp leaves it
    // alone.
    const int start = selStart_;
    const int length = selLength_;
    SetCaretPosition(start);
    DeleteRange(start, length);
}

void TPaperEditCore::CopyRangeToPaper(int start, int count, TPaper& dest)
{
    Sync();
    TPaperUpdate update(dest);
    // Cleared before the range is checked, so an empty range gives an empty paper. The destination
    // must not be the edited paper, whose objects are copied below.
    dest.Clear();
    const int len = layout_.GetContentLength();
    start = std::clamp(start, 0, len);
    count = std::clamp(count, 0, len - start);
    if (count == 0)
        return;
    const TPaperBlock& b1 = BlockAt(start);
    const TPaperBlock& b2 = BlockAt(start + count - 1);
    const int i1 = b1.StartIndex + (start - b1.Position);
    const int i2 = b2.StartIndex + (start + count - 1 - b2.Position);
    for (int i = b1.ObjectIndex; i <= b2.ObjectIndex; ++i)
        dest.AddObject(paper_.GetObjects(i).Clone());
    const TPaperObject& first = paper_.GetObjects(b1.ObjectIndex);
    const TPaperObject& last = paper_.GetObjects(b2.ObjectIndex);
    if (IsRun(first) && i1 > 1)
        SetRunText(dest.GetObjects(0),
                   RunText(dest.GetObjects(0)).substr(static_cast<size_t>(i1 - 1)));
    if (IsRun(last)) {
        const int lastLength = static_cast<int>(RunText(last).size());
        // When one run holds both ends its head is already cut, so the tail is counted from the
        // back: for characters 2 to 4 of "hello" the copy is "ello" here and loses 5 - 4 = 1 to
        // give "ell".
        if (i2 < lastLength) {
            TPaperObject& copy = dest.GetObjects(dest.GetObjectCount() - 1);
            const std::u32string text = RunText(copy);
            SetRunText(copy, text.substr(0, text.size() - static_cast<size_t>(lastLength - i2)));
        }
    }
}

void TPaperEditCore::InsertPaperAt(int position, const TPaper& source)
{
    if (source.IsEmpty())
        return;
    Sync();
    TPaperUpdate update(paper_);
    position = std::clamp(position, 0, layout_.GetContentLength());
    int index = paper_.GetObjectCount();
    if (position < layout_.GetContentLength()) {
        const TPaperBlock& block = BlockAt(position);
        index = block.ObjectIndex;
        const int c = block.StartIndex + (position - block.Position);
        // Inside a run, the run is split and index moves to its second half: "hello" at position 2
        // becomes "he" and "llo" with the new objects between. At a run's first character nothing
        // is split.
        if (block.Kind == TPaperBlockKind::Text && c > 1) {
            TPaperObject& run = paper_.GetObjects(index);
            const std::u32string text = RunText(run);
            SetRunText(run, text.substr(0, static_cast<size_t>(c - 1)));
            paper_.Insert(
                std::make_unique<TTPO>(U32ToUtf8(text.substr(static_cast<size_t>(c - 1)))),
                index + 1);
            ++index;
        }
    }
    for (int i = 0; i < source.GetObjectCount(); ++i)
        paper_.Insert(source.GetObjects(i).Clone(), index + i);
    // The far joint goes first, as merging at index - 1 would shift it.
    paper_.MergeTextObjects(index + source.GetObjectCount() - 1);
    paper_.MergeTextObjects(index - 1);
}

void TPaperEditCore::InsertPaper(const TPaper& source)
{
    const int caret = Caret();
    InsertPaperAt(caret, source);
    SetCaretPosition(caret + source.GetLength());
}

void TPaperEditCore::InsertObject(std::unique_ptr<TPaperObject> obj)
{
    // The temporary paper lets InsertPaper do the splitting and merging. A clone is inserted, so
    // obj itself is destroyed with temp.
    TPaper temp;
    temp.AddObject(std::move(obj));
    InsertPaper(temp);
}

void TPaperEditCore::TypeChar(char32_t c)
{
    if (c < 32)
        return;
    DeleteSelection();
    const int caret = Caret();
    const std::u32string ch(1, c);
    if (caret >= layout_.GetContentLength()) {
        const int n = paper_.GetObjectCount();
        if (n > 0 && IsRun(paper_.GetObjects(n - 1)))
            SetRunText(paper_.GetObjects(n - 1), RunText(paper_.GetObjects(n - 1)) + ch);
        else
            paper_.AddObject(std::make_unique<TTPO>(U32ToUtf8(ch)));
    } else {
        const TPaperBlock& block = BlockAt(caret);
        const int i = block.ObjectIndex;
        if (block.Kind == TPaperBlockKind::Text) {
            std::u32string text = RunText(paper_.GetObjects(i));
            text.insert(static_cast<size_t>(block.StartIndex - 1 + caret - block.Position), ch);
            SetRunText(paper_.GetObjects(i), text);
        } else if (i > 0 && IsRun(paper_.GetObjects(i - 1))) {
            // Before a break or picture the run in front is extended, so that no second run arises
            // beside it.
            SetRunText(paper_.GetObjects(i - 1), RunText(paper_.GetObjects(i - 1)) + ch);
        } else {
            paper_.Insert(std::make_unique<TTPO>(U32ToUtf8(ch)), i);
        }
    }
    SetCaretPosition(caret + 1);
}

void TPaperEditCore::InsertLineBreak()
{
    DeleteSelection();
    InsertObject(std::make_unique<TLPO>());
}

const TPaperBlock* TPaperEditCore::GetSelectedPicture()
{
    Sync();
    if (selLength_ != 1)
        return nullptr;
    const int b = layout_.BlockAtPosition(selStart_);
    if (b < 0 || layout_.Blocks()[static_cast<size_t>(b)].Kind != TPaperBlockKind::Picture)
        return nullptr;
    // Points into the layout, so it holds only until the next build.
    return &layout_.Blocks()[static_cast<size_t>(b)];
}
