#pragma once
// Pascal highlighting of the script editor: a line scanner that tools and tests call without a
// screen, and the highlighter that colours a document with it.

#include <QColor>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <array>
#include <vector>

enum class TPascalToken {
    Space,
    Assembler,
    Comment,
    Directive,
    Identifier,
    Reserved,
    Number,
    Float,
    Hex,
    String,
    Char,
    Symbol,
};

struct TPascalSpan {
    int Start = 0;
    int Length = 0;
    TPascalToken Kind = TPascalToken::Space;
};

// What a line leaves open for the next: a comment or directive of either bracket kind, and an
// "asm" block.
struct TPascalState {
    enum class TOpen { None, Brace, ParenStar, BraceDirective, ParenStarDirective };
    TOpen Open = TOpen::None;
    bool Asm = false;

    int Pack() const { return static_cast<int>(Open) | (Asm ? 8 : 0); }
    static TPascalState Unpack(int value);  // QSyntaxHighlighter's -1 is the first line's
};

// The spans of one line in order, covering it whole; state carries over from the line before
// and is updated for the next.
std::vector<TPascalSpan> ScanPascalLine(const QString& line, TPascalState& state);

bool IsPascalReservedWord(const QString& word);

// The colours of the script editor's highlighting, readable on its black background.
QColor PascalTokenColor(TPascalToken kind);

class TPascalHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

public:
    explicit TPascalHighlighter(QTextDocument* document);

    const QTextCharFormat& Format(TPascalToken kind) const
    {
        return formats_[static_cast<size_t>(kind)];
    }

protected:
    void highlightBlock(const QString& text) override;

private:
    std::array<QTextCharFormat, static_cast<size_t>(TPascalToken::Symbol) + 1> formats_;
};
