/*
 * Turns a paper into measured blocks placed on lines, and maps between content positions, points
 * and lines. Build finds the first object that differs from the last build, keeps the lines before
 * it and feeds the rest through AddObjectBlocks and AddBlock, which share the running x, y,
 * position and open-line flag; CloseLine finishes a line. The queries read what the last Build
 * left and rely on blocks and lines being in position order and on each line having a block.
 */
#include "mod/paper/PaperLayout.h"

#include <algorithm>
#include <cassert>

#include "tech/core/Utf8.h"

std::vector<std::u32string> SplitRunIntoPieces(const std::u32string& text)
{
    std::vector<std::u32string> pieces;
    std::u32string piece;
    for (size_t i = 0; i < text.size(); ++i) {
        // A piece ends where a word follows a space, so spaces stay with the word before them: "a
        // bc d" gives "a ", "bc " and "d". Leading spaces form a piece of their own. The pieces
        // joined are the text again, which the StartIndex count relies on.
        if (i > 0 && text[i] != U' ' && text[i - 1] == U' ' && !piece.empty()) {
            pieces.push_back(std::move(piece));
            piece.clear();
        }
        piece += text[i];
    }
    if (!piece.empty())
        pieces.push_back(std::move(piece));
    return pieces;
}

void TPaperLayout::Clear()
{
    keys_.clear();
    firstBlocks_.clear();
    lines_.clear();
    blocks_.clear();
    // Uses margin_, so Build sets the margin before it calls Clear.
    laidOutHeight_ = 2 * margin_;
    endsWithLineFeed_ = false;
}

void TPaperLayout::CloseLine(int& x, int& y)
{
    TPaperLine& line = lines_.back();
    for (int i = line.FirstBlock; i < line.FirstBlock + line.BlockCount; ++i) {
        TPaperBlock& b = blocks_[static_cast<size_t>(i)];
        // Centring waits until the line is closed, when its height is final. With Top 10 and
        // Height 21, a block 8 high gets 10 + 10 - 4 = 16.
        b.Top = line.Top + line.Height / 2 - b.Height / 2;
    }
    y += line.Height + spacing_;
    x = margin_;
}

void TPaperLayout::AddBlock(TPaperBlock block, int availableWidth, int& x, int& y, int& position,
                            bool& open)
{
    if (!open) {
        TPaperLine line;
        line.Index = static_cast<int>(lines_.size());
        line.Top = y;
        line.FirstBlock = static_cast<int>(blocks_.size());
        line.Position = position;
        lines_.push_back(line);
        open = true;
    }
    // Width leaves out trailing spaces while Advance includes them, so spaces may hang over the
    // edge: at x 60 of 100, Width 38 fits although Advance 44 moves x to 104. A break never wraps,
    // and a block that is first on its line stays there however wide it is.
    if (block.Kind != TPaperBlockKind::LineFeed && x + block.Width > availableWidth &&
        lines_.back().BlockCount > 0) {
        CloseLine(x, y);
        TPaperLine line;
        line.Index = static_cast<int>(lines_.size());
        line.Top = y;
        line.FirstBlock = static_cast<int>(blocks_.size());
        line.Position = position;
        lines_.push_back(line);
    }
    TPaperLine& line = lines_.back();
    block.Line = line.Index;
    block.Left = x;
    block.Position = position;
    const int length = block.GetLength();
    position += length;
    line.Length += length;
    line.BlockCount += 1;
    x += block.Advance;
    line.Height = std::max(line.Height, block.Height);
    const bool lineFeed = block.Kind == TPaperBlockKind::LineFeed;
    blocks_.push_back(std::move(block));
    // The break belongs to the line it ends, and a new line opens only with the next block. After
    // a final break lines_ holds no empty line; endsWithLineFeed_ stands for it.
    if (lineFeed) {
        CloseLine(x, y);
        open = false;
    }
}

void TPaperLayout::AddObjectBlocks(const TPaperObject& obj, int index, int availableWidth, int& x,
                                   int& y, int& position, bool& open)
{
    if (const auto* run = dynamic_cast<const TTPO*>(&obj)) {
        int start = 1;
        for (auto& piece : SplitRunIntoPieces(Utf8ToU32(run->Text()))) {
            TPaperBlock b;
            b.Kind = TPaperBlockKind::Text;
            b.Object = &obj;
            b.ObjectIndex = index;
            b.StartIndex = start;
            start += static_cast<int>(piece.size());
            auto found = measures_.find(piece);
            // A piece is measured once and its sizes are kept over later builds, so they hold only
            // while the metrics give the same answers; ClearMeasures drops them.
            if (found == measures_.end()) {
                const size_t end = piece.find_last_not_of(U' ');
                const std::u32string_view visible(piece.data(),
                                                  end == std::u32string::npos ? 0 : end + 1);
                found = measures_
                            .emplace(piece, TMeasure{metrics_.TextWidth(visible),
                                                     metrics_.TextWidth(piece),
                                                     metrics_.TextHeight(piece)})
                            .first;
            }
            b.Width = found->second.Width;
            b.Advance = found->second.Advance;
            b.Height = found->second.Height;
            b.Text = std::move(piece);
            AddBlock(std::move(b), availableWidth, x, y, position, open);
        }
        return;
    }
    TPaperBlock b;
    b.Object = &obj;
    b.ObjectIndex = index;
    if (const auto* picture = dynamic_cast<const TGPO*>(&obj)) {
        b.Kind = TPaperBlockKind::Picture;
        int w = 0;
        int h = 0;
        b.PictureLoaded = metrics_.PictureSize(*picture, w, h);
        // A picture without a known size still takes 64 by 64, so it keeps its place on the line.
        if (!b.PictureLoaded) {
            w = 64;
            h = 64;
        }
        b.PictureWidth = w;
        b.PictureHeight = h;
        b.Width = w + 4;
        b.Advance = b.Width;
        b.Height = h;
    } else {
        b.Kind = TPaperBlockKind::LineFeed;
        // Text height, so that a line with nothing but a break is as high as the metrics make "|".
        b.Height = metrics_.TextHeight(U"|");
    }
    AddBlock(std::move(b), availableWidth, x, y, position, open);
}

void TPaperLayout::Build(const TPaper& paper, int availableWidth, int margin, int spacing)
{
    assert(margin >= 0 && spacing >= 0);
    const bool sameGeometry =
        availableWidth == builtWidth_ && margin == margin_ && spacing == spacing_;
    margin_ = margin;
    spacing_ = spacing;
    builtWidth_ = availableWidth;

    const int count = paper.GetObjectCount();
    std::vector<TObjectKey> keys;
    keys.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const TPaperObject& obj = paper.GetObjects(i);
        // The address alone would miss a run whose text was changed in place.
        TObjectKey key{&obj, {}, 0};
        if (const auto* run = dynamic_cast<const TTPO*>(&obj))
            key.Text = run->Text();
        else if (const auto* picture = dynamic_cast<const TGPO*>(&obj))
            key.Size = picture->GetDataSize();
        keys.push_back(std::move(key));
    }
    // The first object that differs from the last build; lines before it stay.
    size_t changed = 0;
    if (sameGeometry)
        while (changed < keys.size() && changed < keys_.size() && keys[changed] == keys_[changed])
            ++changed;
    // The number of blocks before the changed object. Objects of 3, 1 and 4 blocks have
    // firstBlocks_ 0, 3 and 4: a change in the third keeps 4, and an object added after them keeps
    // all 8.
    const int keepBlocks = changed == 0                    ? 0
                           : changed < firstBlocks_.size() ? firstBlocks_[changed]
                                                           : static_cast<int>(blocks_.size());

    int x = margin_;
    int y = margin_;
    int position = 0;
    bool open = false;
    std::vector<TPaperBlock> reused;
    size_t firstObject = 0;
    if (keepBlocks > 0) {
        // Restart at the line of the last kept block: its line may take more blocks now.
        const TPaperLine restart =
            lines_[static_cast<size_t>(blocks_[static_cast<size_t>(keepBlocks - 1)].Line)];
        // Taken out and placed again through AddBlock; their object pointers and indexes still
        // hold, as the keys matched.
        reused.assign(std::make_move_iterator(blocks_.begin() + restart.FirstBlock),
                      std::make_move_iterator(blocks_.begin() + keepBlocks));
        blocks_.resize(static_cast<size_t>(restart.FirstBlock));
        lines_.resize(static_cast<size_t>(restart.Index));
        y = restart.Top;
        position = restart.Position;
        firstObject = changed;
        firstBlocks_.resize(changed);
    } else {
        // Also reached when the unchanged objects are empty runs, which have no blocks to restart
        // from.
        Clear();
        firstBlocks_.clear();
    }
    placed_ = 0;
    for (TPaperBlock& b : reused) {
        ++placed_;
        AddBlock(std::move(b), availableWidth, x, y, position, open);
    }
    for (size_t i = firstObject; i < keys.size(); ++i) {
        firstBlocks_.push_back(static_cast<int>(blocks_.size()));
        const size_t before = blocks_.size();
        AddObjectBlocks(paper.GetObjects(static_cast<int>(i)), static_cast<int>(i), availableWidth,
                        x, y, position, open);
        placed_ += static_cast<int>(blocks_.size() - before);
    }
    // If the metrics throw before this, old keys stand beside new blocks, so the caller must call
    // Clear, as TPaperEditCore::Layout does.
    keys_ = std::move(keys);
    if (open)
        CloseLine(x, y);
    endsWithLineFeed_ = !blocks_.empty() && blocks_.back().Kind == TPaperBlockKind::LineFeed;
    if (lines_.empty())
        laidOutHeight_ = 2 * margin_;
    else
        laidOutHeight_ = lines_.back().Top + lines_.back().Height + margin_;
}

int TPaperLayout::GetContentHeight() const
{
    return laidOutHeight_ + (endsWithLineFeed_ ? BarHeight() + spacing_ : 0);
}

int TPaperLayout::GetContentLength() const
{
    if (lines_.empty())
        return 0;
    return lines_.back().Position + lines_.back().Length;
}

int TPaperLayout::LineAtY(int y, TLineHit& hit) const
{
    if (y < margin_) {
        hit = TLineHit::Above;
        return -1;
    }
    if (y >= laidOutHeight_ - margin_) {
        hit = TLineHit::Below;
        return -1;
    }
    // The gap under a line counts to the next one: with lines at 2 to 18 and 20 to 36, y 18 gives
    // the second.
    for (const TPaperLine& line : lines_)
        if (line.Top + line.Height > y) {
            hit = TLineHit::OnLine;
            return line.Index;
        }
    hit = TLineHit::Below;
    return -1;
}

int TPaperLayout::LineAtPosition(int position) const
{
    const int b = BlockAtPosition(position);
    return b < 0 ? -1 : blocks_[static_cast<size_t>(b)].Line;
}

int TPaperLayout::BlockAtPosition(int position) const
{
    // The position after the last character has no block; callers take -1 as the end of the
    // content.
    if (position < 0 || position >= GetContentLength())
        return -1;
    // Blocks are in position order; find the last one starting at or before position.
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), position,
                               [](int p, const TPaperBlock& b) { return p < b.Position; });
    // With blocks at 0, 6 and 11, position 6 finds the one at 11 and steps back to index 1.
    return static_cast<int>(it - blocks_.begin()) - 1;
}

int TPaperLayout::BlockAtX(int line, int x) const
{
    if (x < margin_ || line < 0 || line >= static_cast<int>(lines_.size()))
        return -1;
    const TPaperLine& l = lines_[static_cast<size_t>(line)];
    for (int i = l.FirstBlock; i < l.FirstBlock + l.BlockCount; ++i) {
        const TPaperBlock& b = blocks_[static_cast<size_t>(i)];
        if (x >= b.Left && x < b.Left + b.Advance)
            return i;
    }
    return -1;
}

int TPaperLayout::PositionFromX(const TPaperBlock& block, int x) const
{
    if (block.Kind != TPaperBlockKind::Text)
        return 0;
    const int n = static_cast<int>(block.Text.size());
    int right = 0;
    for (int i = 0; i < n; ++i) {
        const int w =
            metrics_.TextWidth(std::u32string_view(&block.Text[static_cast<size_t>(i)], 1));
        right += w;
        if (right > x) {
            // The right half of a character counts to the next: with three characters 10 wide, x
            // 16 gives 2 and x 12 gives 1. The last character yields itself, so the result stays
            // inside the block.
            if (right - x <= w / 2 && i < n - 1)
                return i + 1;
            return i;
        }
    }
    return n - 1;
}

int TPaperLayout::GetOffsetX(const TPaperBlock& block, int n) const
{
    if (block.Kind != TPaperBlockKind::Text || n < 1)
        return 0;
    return metrics_.TextWidth(std::u32string_view(block.Text).substr(0, static_cast<size_t>(n)));
}

int TPaperLayout::PositionFromPoint(int x, int line) const
{
    if (lines_.empty())
        return 0;
    const int count = static_cast<int>(lines_.size());
    if (line >= count && endsWithLineFeed_)
        return GetContentLength();
    line = std::clamp(line, 0, count - 1);
    const int b = BlockAtX(line, x);
    if (b >= 0) {
        const TPaperBlock& block = blocks_[static_cast<size_t>(b)];
        return block.Position + PositionFromX(block, x - block.Left);
    }
    const TPaperLine& l = lines_[static_cast<size_t>(line)];
    // A last line without a break ends after its last character. Other lines end on theirs, since
    // the position after it belongs to the next line.
    if (line == count - 1 && !endsWithLineFeed_)
        return GetContentLength();
    return l.Position + l.Length - 1;
}

TPaperPoint TPaperLayout::PointFromPosition(int position) const
{
    if (lines_.empty())
        return {margin_, 0};
    if (position >= GetContentLength()) {
        if (!endsWithLineFeed_) {
            const TPaperBlock& last = blocks_.back();
            return {last.Left + last.Advance, last.Line};
        }
        // The empty line after a final break is numbered one past the last entry of lines_, so
        // callers must not index with it unchecked.
        return {margin_, static_cast<int>(lines_.size())};
    }
    const int b = BlockAtPosition(std::max(position, 0));
    const TPaperBlock& block = blocks_[static_cast<size_t>(b)];
    return {block.Left + GetOffsetX(block, std::max(position, 0) - block.Position), block.Line};
}

int TPaperLayout::LineUpTarget(int top) const
{
    TLineHit hit{};
    int line = LineAtY(top, hit);
    if (hit == TLineHit::Above)
        return 0;
    if (hit == TLineHit::Below)
        return top;
    // A line that starts at or below the edge is wholly shown: step to the one before.
    if (lines_[static_cast<size_t>(line)].Top >= top)
        --line;
    // With lines starting at 2 and 20, top 25 gives 20 and top 20 gives 0. The first line yields 0
    // and not its Top, so the margin shows too.
    return line <= 0 ? 0 : lines_[static_cast<size_t>(line)].Top;
}

int TPaperLayout::LineDownTarget(int top, int clientHeight) const
{
    // One beyond the offset at which the content's end meets the bottom edge.
    const int pastEnd = GetContentHeight() - clientHeight + 1;
    TLineHit hit{};
    int line = LineAtY(top + clientHeight - 1, hit);
    if (hit == TLineHit::Below || lines_.empty())
        return pastEnd;
    if (hit == TLineHit::Above)
        line = 0;
    // With a client height of 30 and lines ending at 18, 36 and 54, top 0 gives 36 - 30 = 6. From
    // 6 the second line already ends at the edge, so the third gives 54 - 30 = 24.
    auto bottom = [&](int i) {
        const TPaperLine& l = lines_[static_cast<size_t>(i)];
        return l.Top + l.Height;
    };
    // The line at the bottom edge; when it already ends there, the next one.
    if (bottom(line) - clientHeight > top)
        return bottom(line) - clientHeight;
    if (line + 1 >= static_cast<int>(lines_.size()))
        return pastEnd;
    return bottom(line + 1) - clientHeight;
}

void TPaperLayout::LineSelectionBands(int line, int& above, int& below) const
{
    const int half = spacing_ / 2;
    above = line == 0 ? 0 : half;
    // Nearest integer to spacing / 2, ties to even.
    int rounded = half;
    // 1.5 becomes 2 and 2.5 stays 2, so between two lines a spacing of 3 is split into 2 below the
    // upper and 1 above the lower.
    if (spacing_ % 2 == 1 && half % 2 == 1)
        rounded = half + 1;
    below = line == static_cast<int>(lines_.size()) - 1 ? 0 : rounded;
}
