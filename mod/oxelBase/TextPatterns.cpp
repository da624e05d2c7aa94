/*
 * Scores a text answer against patterns: a word, number and wildcard comparison, a regular
 * expression, or an ordered list of child patterns. GetValue returns the pattern's quality on a
 * match and 0 otherwise; a composite returns the first positive value among its children. Setters
 * check, store and then notify, and a composite observes its children so that their changes become
 * its own. Loading reads and checks everything into locals before replacing the fields. The
 * regular expression is compiled on first use, cached under a mutex and dropped when the
 * expression or its case option changes.
 */
#include "mod/oxelBase/TextPatterns.h"

#include <cmath>

#include "tech/bag/Bag.h"
#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"
#include "tech/regex/RegExp.h"
#include "mod/oxelBase/LabelExpressions.h"

OX_REGISTER_CLASS(TRegExpProcessor);
OX_REGISTER_CLASS(TBasicTextPattern);
OX_REGISTER_CLASS(TRegExpTextPattern);
OX_REGISTER_CLASS(TCompositeTextPattern);

namespace {

// Every class level writes its own format number ahead of its own fields, so one level can grow
// without touching the others. Loading refuses a number above the constant.
constexpr uint16_t kTextPatternFormat = 1;
constexpr uint16_t kBasicTextPatternFormat = 2;   // 2: Precision
constexpr uint16_t kRegExpTextPatternFormat = 2;  // 2: the three options
constexpr uint16_t kCompositeTextPatternFormat = 1;

// Splits at the space character and drops the empty pieces that leading, trailing or repeated
// spaces produce: " a  b " gives "a" and "b".
std::vector<std::string> Words(std::string_view s)
{
    std::vector<std::string> pieces;
    SplitStr(s, ' ', pieces);
    std::vector<std::string> words;
    for (std::string& piece : pieces)
        if (!piece.empty())
            words.push_back(std::move(piece));
    return words;
}

// Returns the number of replacements; callers write the result back only when it is above zero.
int32_t ReplaceInText(std::string_view text, std::string_view oldText, std::string_view newText,
                      std::string& result)
{
    int count = 0;
    result = StringReplaceCount(text, oldText, newText, count, false);
    return count;
}

void CheckPrecision(const std::string& value)
{
    if (!TFixedPointDecimal::IsNonNegative(value))
        throw Exception(
            Format("BasicTextPattern.SetPrecision: Invalid argument: \"%s\".", value.c_str()));
}

}  // namespace

void CheckPatternQuality(float value, const char* className)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused as
    // well.
    if (!(value >= 0 && value <= 1))
        throw Exception(Format("%s.SetQuality: Invalid argument: \"%g\".", className,
                               static_cast<double>(value)));
}

// ---- processors

std::unique_ptr<TAbstractRegExpProcessor>
TAbstractRegExpProcessor::Create(std::string_view expression, bool caseSensitive, int teacherLength,
                                 int startPos)
{
    // The processor is handed out only after Init has accepted the expression; a compile error
    // passes to the caller instead.
    auto processor = ClassRegistry().CreateObject<TAbstractRegExpProcessor>("RegExpProcessor");
    processor->Init(expression, caseSensitive, teacherLength, startPos);
    return processor;
}

TRegExpProcessor::TRegExpProcessor() = default;

TRegExpProcessor::~TRegExpProcessor() = default;

void TRegExpProcessor::Init(std::string_view expression, bool caseSensitive, int teacherLength,
                            int startPos)
{
    // The old engine goes first, so whatever happens below, a failed Init cannot leave the
    // previous expression matching.
    engine_.reset();
    // An expression with a null character raises no error: the engine stays empty and Exec then
    // answers false for every text.
    if (ContainsNullChar(expression))
        return;
    try {
        engine_ = TRegExp::Compile(expression, caseSensitive);
    } catch (const ERegExpCompile& e) {
        // Without a positive position there is nothing to translate, so the original error passes
        // on unchanged.
        if (e.Position() <= 0)
            throw;
        // The error position counts from the start of the compiled text, while the author knows
        // only his own part, which begins at startPos. With startPos 4, an error at 6 is shown as
        // position 3.
        int position = e.Position() - startPos + 1;
        // An error found in text added after the author's part is shown at his last character. The
        // lower limit is applied second, so an empty expression (teacherLength 0) still reports 1.
        if (position > teacherLength)
            position = teacherLength;
        if (position < 1)
            position = 1;
        throw Exception(e.Message() + " (позиция " + std::to_string(position) + ")");
    }
}

bool TRegExpProcessor::Exec(std::string_view text) const
{
    if (!engine_ || ContainsNullChar(text))
        return false;
    return engine_->Search(text);
}

// ---- TTextPattern

void TTextPattern::SaveDataInternal(TBagWriter& writer) const
{
    writer.WriteFormat(kTextPatternFormat);
}

void TTextPattern::LoadDataInternal(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kTextPatternFormat);
}

// The base pattern awards nothing, has no text and replaces nothing; derived classes override what
// applies to them.
float TTextPattern::GetValue(std::string_view /*answer*/) const
{
    return 0;
}

std::string TTextPattern::GetText() const
{
    return {};
}

int32_t TTextPattern::ReplaceText(std::string_view /*oldText*/, std::string_view /*newText*/)
{
    return 0;
}

void TTextPattern::SetDefaults() {}

bool TTextPattern::HasDefaultOptions() const
{
    return true;
}

std::unique_ptr<TTextPattern> TTextPattern::Clone() const
{
    return CloneStorable(*this);
}

std::unique_ptr<TTextPattern> TTextPattern::CreateInstanceOf(std::string_view name)
{
    return ClassRegistry().CreateObject<TTextPattern>(name);
}

// ---- TBasicTextPattern

void TBasicTextPattern::SetCriterionText(const std::string& value)
{
    if (value == criterionText_)
        return;
    criterionText_ = value;
    Changed();
}

void TBasicTextPattern::SetQuality(float value)
{
    if (value == quality_)
        return;
    // Checked before the store, so a refused value neither changes the pattern nor notifies.
    CheckPatternQuality(value, "BasicTextPattern");
    quality_ = value;
    Changed();
}

void TBasicTextPattern::SetIsCaseSensitive(bool value)
{
    if (value == isCaseSensitive_)
        return;
    isCaseSensitive_ = value;
    Changed();
}

void TBasicTextPattern::SetIsNumberAware(bool value)
{
    if (value == isNumberAware_)
        return;
    isNumberAware_ = value;
    Changed();
}

void TBasicTextPattern::SetAreWildcardsSupported(bool value)
{
    if (value == areWildcardsSupported_)
        return;
    areWildcardsSupported_ = value;
    Changed();
}

void TBasicTextPattern::SetAreSpacesConsidered(bool value)
{
    if (value == areSpacesConsidered_)
        return;
    areSpacesConsidered_ = value;
    Changed();
}

void TBasicTextPattern::SetPrecision(const std::string& value)
{
    // Compared as text, so another spelling of the same number counts as a change.
    if (value == precision_)
        return;
    CheckPrecision(value);
    precision_ = value;
    Changed();
}

void TBasicTextPattern::SetDefaults()
{
    TModifyBlock block(*this);
    SetQuality(1);
    SetIsCaseSensitive(false);
    SetIsNumberAware(true);
    SetAreWildcardsSupported(true);
    SetAreSpacesConsidered(true);
    SetPrecision("0");
}

// Looks at the options alone: criterion and quality are left out, so a pattern worth 0.5 can still
// have default options although SetDefaults also resets quality to 1.
bool TBasicTextPattern::HasDefaultOptions() const
{
    return isNumberAware_ && areWildcardsSupported_ && areSpacesConsidered_ && !isCaseSensitive_ &&
           precision_ == "0";
}

// Compares one word, or the whole text with its spaces removed. When both sides parse as numbers,
// the numeric verdict is final and the text comparison is not tried: with precision 0.1, the
// answer 3.15 fits the criterion 3.1. If either side is not a number, case folding and wildcards
// decide.
bool TBasicTextPattern::PiecesMatch(std::string_view answer, std::string_view criterion) const
{
    if (isNumberAware_) {
        const auto a = TFixedPointDecimal::TryParse(answer);
        const auto c = TFixedPointDecimal::TryParse(criterion);
        if (a && c) {
            const auto precision = TFixedPointDecimal::TryParse(precision_);
            // SetPrecision and loading both check this text, so a failure here is an internal
            // error and not bad user input.
            if (!precision)
                throw EAssertionFailed("BasicTextPattern: Invalid precision.");
            return TFixedPointDecimal::SameWithin(*c, *a, *precision);
        }
    }
    std::string a(answer);
    std::string c(criterion);
    if (!isCaseSensitive_) {
        a = AnsiUpperCase(a);
        c = AnsiUpperCase(c);
    }
    // The criterion goes first, the reverse of this method's own parameter order; swapping them
    // would change which side is matched against which.
    if (areWildcardsSupported_)
        return StrMatches(c, a, 1);
    return a == c;
}

float TBasicTextPattern::GetValue(std::string_view answer) const
{
    // Words are compared pairwise and their number must agree, so a wildcard cannot span several
    // words: the criterion "a * c" fits "a b c" but not "a b d c". A blank answer to a blank
    // criterion has zero words on both sides and earns the full quality.
    if (areSpacesConsidered_) {
        const std::vector<std::string> a = Words(answer);
        const std::vector<std::string> c = Words(criterionText_);
        if (a.size() != c.size())
            return 0;
        for (size_t i = 0; i < a.size(); ++i)
            if (!PiecesMatch(a[i], c[i]))
                return 0;
        return quality_;
    }
    // Removing the spaces joins the words into a single piece, so "1 000" is compared as "1000".
    return PiecesMatch(RemoveChar(answer, ' '), RemoveChar(criterionText_, ' ')) ? quality_ : 0;
}

int32_t TBasicTextPattern::ReplaceText(std::string_view oldText, std::string_view newText)
{
    std::string replaced;
    const int32_t count = ReplaceInText(criterionText_, oldText, newText, replaced);
    // Going through the setter gives the usual notification, and none when the replacement
    // produced the same text; the count is returned either way.
    if (count > 0)
        SetCriterionText(replaced);
    return count;
}

void TBasicTextPattern::SaveDataInternal(TBagWriter& writer) const
{
    TTextPattern::SaveDataInternal(writer);
    writer.WriteFormat(kBasicTextPatternFormat);
    // Loading reads these values by position, so the order here and in LoadDataInternal must stay
    // the same, and new fields belong at the end under a higher format.
    writer.WriteString(criterionText_, "CriterionText");
    writer.WriteSingle(quality_, "Quality");
    writer.WriteBoolean(isCaseSensitive_, "IsCaseSensitive");
    writer.WriteBoolean(isNumberAware_, "IsNumberAware");
    writer.WriteBoolean(areWildcardsSupported_, "AreWildcardsSupported");
    writer.WriteBoolean(areSpacesConsidered_, "AreSpacesConsidered");
    writer.WriteString(precision_, "Precision");
}

void TBasicTextPattern::LoadDataInternal(TBagReader& reader)
{
    TTextPattern::LoadDataInternal(reader);
    const uint16_t format = reader.ReadFormat();
    CheckFormat(format <= kBasicTextPatternFormat);
    std::string criterionText = reader.ReadString();
    const float quality = reader.ReadSingle();
    const bool isCaseSensitive = reader.ReadBoolean();
    const bool isNumberAware = reader.ReadBoolean();
    const bool areWildcardsSupported = reader.ReadBoolean();
    const bool areSpacesConsidered = reader.ReadBoolean();
    // Format 1 bags end before the precision; "0" gives them the same precision as SetDefaults.
    std::string precision = format >= 2 ? reader.ReadString() : std::string("0");
    // Both checks stand before the first assignment, so a refused bag leaves the pattern's own
    // fields unchanged. The fields are then set directly, without the setters' notifications.
    CheckPatternQuality(quality, "BasicTextPattern");
    CheckPrecision(precision);
    criterionText_ = std::move(criterionText);
    quality_ = quality;
    isCaseSensitive_ = isCaseSensitive;
    isNumberAware_ = isNumberAware;
    areWildcardsSupported_ = areWildcardsSupported;
    areSpacesConsidered_ = areSpacesConsidered;
    precision_ = std::move(precision);
}

// ---- TRegExpTextPattern

TRegExpTextPattern::TRegExpTextPattern() = default;

TRegExpTextPattern::~TRegExpTextPattern() = default;

// A GetValue already running holds its own shared pointer from Processor, so the old processor
// lives until that call is done with it.
void TRegExpTextPattern::DropProcessor()
{
    const std::lock_guard<std::mutex> lock(processorLock_);
    processor_.reset();
}

// Tells whether a processor is cached at this moment. False does not mean that the expression is
// wrong, since it may not have been used yet.
bool TRegExpTextPattern::IsCompiled() const
{
    const std::lock_guard<std::mutex> lock(processorLock_);
    return processor_ != nullptr;
}

void TRegExpTextPattern::SetRegExp(const std::string& value)
{
    if (value == regExp_)
        return;
    regExp_ = value;
    // The cached processor was built from the old expression. The new one is not compiled here, so
    // a syntax error in it appears at the next Compile or GetValue.
    DropProcessor();
    Changed();
}

void TRegExpTextPattern::SetQuality(float value)
{
    if (value == quality_)
        return;
    CheckPatternQuality(value, "RegExpTextPattern");
    quality_ = value;
    Changed();
}

void TRegExpTextPattern::SetIsCaseSensitive(bool value)
{
    if (value == isCaseSensitive_)
        return;
    isCaseSensitive_ = value;
    // Case sensitivity is compiled into the processor, so a cached one would go on matching by the
    // old rule.
    DropProcessor();
    Changed();
}

void TRegExpTextPattern::SetPreprocessSpaces(bool value)
{
    if (value == preprocessSpaces_)
        return;
    // The two space options alter the answer before matching and not the expression, so the cached
    // processor stays valid.
    preprocessSpaces_ = value;
    Changed();
}

void TRegExpTextPattern::SetNormalizeSentence(bool value)
{
    if (value == normalizeSentence_)
        return;
    normalizeSentence_ = value;
    Changed();
}

void TRegExpTextPattern::SetDefaults()
{
    TModifyBlock block(*this);
    SetQuality(1);
    SetIsCaseSensitive(false);
    SetPreprocessSpaces(true);
    SetNormalizeSentence(true);
}

bool TRegExpTextPattern::HasDefaultOptions() const
{
    return !isCaseSensitive_ && preprocessSpaces_ && normalizeSentence_;
}

float TRegExpTextPattern::GetValue(std::string_view answer) const
{
    std::string text;
    // Without preprocessing the answer is matched exactly as given, and normalizeSentence_ has no
    // effect. With it, the answer is either normalized as a sentence or stripped of its spaces.
    if (!preprocessSpaces_)
        text = answer;
    else if (normalizeSentence_)
        text = NormalizeSentence(answer);
    else
        text = RemoveChar(answer, ' ');
    try {
        // The first call also compiles, so a syntax error in the expression can surface here and
        // gets the same prefix as a matching error.
        return Processor()->Exec(text) ? quality_ : 0;
    } catch (const Exception& e) {
        throw Exception("Ошибка обработки регулярного выражения: " + e.Message());
    }
}

// Lets a caller find an expression error without having an answer at hand. On success the
// processor stays cached for later GetValue calls.
void TRegExpTextPattern::Compile() const
{
    try {
        Processor();
    } catch (const Exception& e) {
        throw Exception("Ошибка обработки регулярного выражения: " + e.Message());
    }
}

std::shared_ptr<const TAbstractRegExpProcessor> TRegExpTextPattern::Processor() const
{
    // Held during compilation too, so threads arriving together compile once and share the result.
    // After a failure processor_ is still null, and the next call tries again.
    const std::lock_guard<std::mutex> lock(processorLock_);
    if (!processor_) {
        // The wrapping group makes the author's alternatives cover the whole answer.
        const std::string whole = "\\A(" + ShiftRegExpBackReferences(regExp_) + ")\\z";
        const int length = static_cast<int>(Utf8Length(regExp_));
        try {
            // The prefix \A( takes three characters, so the author's text starts at position 4.
            processor_ = TAbstractRegExpProcessor::Create(whole, isCaseSensitive_, length, 4);
        } catch (const Exception&) {
            // An unclosed class swallows the wrapping's end; the author's own expression gives
            // the error he can act on.
            try {
                (void)TRegExp::Compile(regExp_, isCaseSensitive_);
            } catch (const ERegExpCompile& own) {
                // In \A([ab)\z the open class takes in the closing )\z. Compiling [ab alone with
                // start position 1 is expected to throw, and that error, with a position in the
                // author's own text, replaces the wrapped one.
                if (LeavesClassOpen(own))
                    (void)TAbstractRegExpProcessor::Create(regExp_, isCaseSensitive_, length, 1);
            }
            // Reached when the author's expression compiles alone or fails for another reason. The
            // inner handler has ended by now, so this rethrows the error of the wrapped
            // expression.
            throw;
        }
    }
    return processor_;
}

int32_t TRegExpTextPattern::ReplaceText(std::string_view oldText, std::string_view newText)
{
    std::string replaced;
    const int32_t count = ReplaceInText(regExp_, oldText, newText, replaced);
    if (count > 0)
        SetRegExp(replaced);
    return count;
}

void TRegExpTextPattern::SaveDataInternal(TBagWriter& writer) const
{
    TTextPattern::SaveDataInternal(writer);
    writer.WriteFormat(kRegExpTextPatternFormat);
    writer.WriteString(regExp_, "RegExp");
    writer.WriteSingle(quality_, "Quality");
    writer.WriteBoolean(isCaseSensitive_, "IsCaseSensitive");
    writer.WriteBoolean(preprocessSpaces_, "PreprocessSpaces");
    writer.WriteBoolean(normalizeSentence_, "NormalizeSentence");
}

void TRegExpTextPattern::LoadDataInternal(TBagReader& reader)
{
    TTextPattern::LoadDataInternal(reader);
    const uint16_t format = reader.ReadFormat();
    CheckFormat(format <= kRegExpTextPatternFormat);
    std::string regExp = reader.ReadString();
    const float quality = reader.ReadSingle();
    // These values stand for format 1 bags and differ from SetDefaults: preprocessing is off, so
    // such patterns go on matching the answer verbatim.
    bool isCaseSensitive = false;
    bool preprocessSpaces = false;
    bool normalizeSentence = true;
    if (format >= 2) {
        isCaseSensitive = reader.ReadBoolean();
        preprocessSpaces = reader.ReadBoolean();
        normalizeSentence = reader.ReadBoolean();
    }
    CheckPatternQuality(quality, "RegExpTextPattern");
    regExp_ = std::move(regExp);
    quality_ = quality;
    isCaseSensitive_ = isCaseSensitive;
    preprocessSpaces_ = preprocessSpaces;
    normalizeSentence_ = normalizeSentence;
    // Loading bypasses the setters, so the processor of the former expression has to be dropped
    // here. The new expression is not compiled, and a faulty one still loads.
    DropProcessor();
}

// ---- TCompositeTextPattern

TCompositeTextPattern::~TCompositeTextPattern()
{
    // Detaches from the children while the composite is still whole; patterns_ frees them after
    // this body.
    for (const auto& pattern : patterns_)
        pattern->RemoveObserver(*this);
}

// Passes a child's change on as the composite's own. In nested composites this climbs level by
// level, hence the stack check.
void TCompositeTextPattern::OnNotify(TObject& /*root*/)
{
    CheckStackDepth();
    Changed();
}

void TCompositeTextPattern::CheckIndex(int index) const
{
    if (index < 0 || index >= GetPatternCount())
        throw Exception(
            Format("Bad child pattern index %d (count = %d).", index, GetPatternCount()));
}

TTextPattern& TCompositeTextPattern::Add(std::unique_ptr<TTextPattern> pattern)
{
    OX_ASSERT(pattern != nullptr);
    TTextPattern& added = *pattern;
    patterns_.push_back(std::move(pattern));
    // Observed only once the list owns the pattern. The returned reference survives later growth
    // of the list, because the vector moves the pointers and not the patterns.
    added.AddObserver(*this);
    Changed();
    return added;
}

void TCompositeTextPattern::Delete(int index)
{
    CheckIndex(index);
    // Must precede the erase, which destroys the pattern.
    patterns_[static_cast<size_t>(index)]->RemoveObserver(*this);
    patterns_.erase(patterns_.begin() + index);
    Changed();
}

void TCompositeTextPattern::Move(int curIndex, int newIndex)
{
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    if (curIndex == newIndex)
        return;
    std::unique_ptr<TTextPattern> moved = std::move(patterns_[static_cast<size_t>(curIndex)]);
    patterns_.erase(patterns_.begin() + curIndex);
    // newIndex is the position after the move, counted with the pattern already taken out: moving
    // 0 to 2 in A B C D leaves B C D, then gives B C A D. The last index equals the end of the
    // shortened list, which is a valid place to insert.
    patterns_.insert(patterns_.begin() + newIndex, std::move(moved));
    Changed();
}

// Notifies even when the list was already empty.
void TCompositeTextPattern::Clear()
{
    for (const auto& pattern : patterns_)
        pattern->RemoveObserver(*this);
    patterns_.clear();
    Changed();
}

TTextPattern& TCompositeTextPattern::GetPatterns(int index) const
{
    CheckIndex(index);
    // The child can be changed through this reference although the method is const; the composite
    // learns of it through OnNotify.
    return *patterns_[static_cast<size_t>(index)];
}

float TCompositeTextPattern::GetValue(std::string_view answer) const
{
    CheckStackDepth();
    // The first positive value wins, not the highest: if children worth 0.5 and 1 both match in
    // that order, the result is 0.5. A matching child of quality 0 is passed over like one that
    // does not match.
    for (const auto& pattern : patterns_) {
        const float value = pattern->GetValue(answer);
        if (value > 0)
            return value;
    }
    return 0;
}

std::string TCompositeTextPattern::GetText() const
{
    CheckStackDepth();
    // Only the first child is asked; if its text is empty, later children are not tried.
    return patterns_.empty() ? std::string() : patterns_.front()->GetText();
}

int32_t TCompositeTextPattern::ReplaceText(std::string_view oldText, std::string_view newText)
{
    CheckStackDepth();
    TModifyBlock block(*this);
    int32_t count = 0;
    for (const auto& pattern : patterns_)
        count += pattern->ReplaceText(oldText, newText);
    return count;
}

void TCompositeTextPattern::SaveDataInternal(TBagWriter& writer) const
{
    CheckStackDepth();
    TTextPattern::SaveDataInternal(writer);
    writer.WriteFormat(kCompositeTextPatternFormat);
    // The count precedes the children because loading relies on it to know how many to read.
    writer.WriteInteger(GetPatternCount(), "PatternCount");
    for (size_t i = 0; i < patterns_.size(); ++i)
        writer.WriteStorable(*patterns_[i], Format("Patterns[%zu]", i));
}

void TCompositeTextPattern::LoadDataInternal(TBagReader& reader)
{
    CheckStackDepth();
    TTextPattern::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kCompositeTextPatternFormat);
    const int32_t count = reader.ReadInteger();
    // Without this check a negative count would skip the loop below and pass for an empty
    // composite.
    if (count < 0)
        throw EReadError(Format("CompositeTextPattern: Invalid pattern count: %d.", count));
    // Each child is a whole nested bag, so a false count fails as soon as the data ends.
    std::vector<std::unique_ptr<TTextPattern>> loaded;
    for (int32_t i = 0; i < count; ++i)
        loaded.push_back(reader.ReadPolymorphic<TTextPattern>());
    // From here on every child has been read, so an earlier failure leaves the old children in
    // place and still observed. They are detached before the swap, after which the local list
    // frees them on return.
    for (const auto& pattern : patterns_)
        pattern->RemoveObserver(*this);
    patterns_.swap(loaded);
    for (const auto& pattern : patterns_)
        pattern->AddObserver(*this);
}
