#pragma once
// The geometry of a laid-out paper: words, line breaks and pictures placed in lines, and the
// mapping between content positions and points. It measures through IPaperMetrics, so the
// window supplies its font and picture decoder while tests use a fixed-metrics font.

#include <string>
#include <unordered_map>
#include <vector>

#include "mod/paper/Paper.h"

class IPaperMetrics {
public:
    virtual ~IPaperMetrics() = default;
    virtual int TextWidth(std::u32string_view text) const = 0;
    virtual int TextHeight(std::u32string_view text) const = 0;
    // False when the picture cannot be decoded.
    virtual bool PictureSize(const TGPO& picture, int& width, int& height) const = 0;
};

enum class TPaperBlockKind { Text, LineFeed, Picture };

struct TPaperBlock {
    TPaperBlockKind Kind = TPaperBlockKind::Text;
    const TPaperObject* Object = nullptr;
    int ObjectIndex = 0;
    int StartIndex = 1;   // 1-based index of the first character in its run
    std::u32string Text;  // the block's characters (text blocks)
    int Line = 0;
    int Left = 0;
    int Top = 0;
    int Position = 0;
    int Width = 0;
    int Advance = 0;
    int Height = 0;
    int PictureWidth = 0;
    int PictureHeight = 0;
    bool PictureLoaded = false;

    int GetLength() const
    {
        return Kind == TPaperBlockKind::Text ? static_cast<int>(Text.size()) : 1;
    }
};

struct TPaperLine {
    int Index = 0;
    int Top = 0;
    int Height = 0;
    int FirstBlock = 0;
    int BlockCount = 0;
    int Position = 0;
    int Length = 0;
};

// A point of the content: x in pixels and a line index.
struct TPaperPoint {
    int X = 0;
    int Line = 0;
    bool operator==(const TPaperPoint&) const = default;
};

// LineAtY's answer: above the content, on a line, below the content.
enum class TLineHit { Above = 0, OnLine = 1, Below = 2 };

class TPaperLayout {
public:
    explicit TPaperLayout(const IPaperMetrics& metrics) : metrics_(metrics) {}

    // Lays the paper out for the available width (margin already subtracted from it by the
    // caller as the window does: blocks wrap when x + width > availableWidth). With the same
    // geometry as before, the lines before the first changed object are kept, and words are
    // measured once.
    void Build(const TPaper& paper, int availableWidth, int margin, int spacing);
    void Clear();
    // After a change of the font.
    void ClearMeasures() { measures_.clear(); }
    // How many blocks the last Build placed (the rest were kept).
    int PlacedBlocks() const { return placed_; }

    const std::vector<TPaperLine>& Lines() const { return lines_; }
    const std::vector<TPaperBlock>& Blocks() const { return blocks_; }
    int Margin() const { return margin_; }
    int Spacing() const { return spacing_; }
    bool EndsWithLineFeed() const { return endsWithLineFeed_; }

    // Laid-out height; with a trailing line break the empty last line counts too.
    int LaidOutHeight() const { return laidOutHeight_; }
    int GetContentHeight() const;
    int GetContentLength() const;
    int BarHeight() const { return metrics_.TextHeight(U"|"); }

    // -1 when none.
    int LineAtY(int y, TLineHit& hit) const;
    int LineAtPosition(int position) const;
    int BlockAtPosition(int position) const;
    int BlockAtX(int line, int x) const;
    int PositionFromX(const TPaperBlock& block, int x) const;
    int GetOffsetX(const TPaperBlock& block, int n) const;
    int PositionFromPoint(int x, int line) const;
    TPaperPoint PointFromPosition(int position) const;
    // Scroll bar line steps: the scroll position after a line up or down from the given top
    // edge of a client area of the given height (the caller clamps it to the range).
    int LineUpTarget(int top) const;
    int LineDownTarget(int top, int clientHeight) const;
    // Pixels of selection colour above and below a selected line.
    void LineSelectionBands(int line, int& above, int& below) const;

private:
    void AddBlock(TPaperBlock block, int availableWidth, int& x, int& y, int& position, bool& open);
    void CloseLine(int& x, int& y);

    struct TMeasure {
        int Width, Advance, Height;
    };
    struct TU32Hash {
        size_t operator()(const std::u32string& s) const noexcept
        {
            return std::hash<std::u32string_view>()(s);
        }
    };
    struct TObjectKey {
        const TPaperObject* Object;
        std::string Text;
        int64_t Size;
        bool operator==(const TObjectKey&) const = default;
    };
    void AddObjectBlocks(const TPaperObject& obj, int index, int availableWidth, int& x, int& y,
                         int& position, bool& open);

    const IPaperMetrics& metrics_;
    std::unordered_map<std::u32string, TMeasure, TU32Hash> measures_;
    std::vector<TObjectKey> keys_;
    std::vector<int> firstBlocks_;  // of each object, in the last build
    int builtWidth_ = -1;
    int placed_ = 0;
    std::vector<TPaperLine> lines_;
    std::vector<TPaperBlock> blocks_;
    int margin_ = 2;
    int spacing_ = 2;
    int laidOutHeight_ = 4;
    bool endsWithLineFeed_ = false;
};

// Cuts a run into words: a piece starts at every non-blank that follows a blank.
std::vector<std::u32string> SplitRunIntoPieces(const std::u32string& text);
