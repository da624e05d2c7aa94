#pragma once
// Text patterns: the reference answers of the free-answer question. A basic pattern compares
// the answer with a text (word by word or as a whole, numbers as exact decimals, with * and ?
// wildcards); a regular-expression pattern matches the whole answer; a composite asks its
// children in order and takes the first positive value. Each pattern awards its quality.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mod/oxelBase/StorableModel.h"
#include "tech/bag/BagProcessor.h"
#include "tech/bag/Versioned.h"

class TRegExp;

// Runs one regular expression: the whole expression holds the author's part from the 1-based
// character startPos, teacherLength characters long; compile errors point into that part.
class TAbstractRegExpProcessor : public TObject {
    OX_CLASS(TAbstractRegExpProcessor, TObject);

public:
    // Raises the compile error with " (позиция N)" appended when it names a position.
    virtual void Init(std::string_view expression, bool caseSensitive, int teacherLength,
                      int startPos) = 0;
    virtual bool Exec(std::string_view text) const = 0;

    // The processor registered as "RegExpProcessor", initialised.
    static std::unique_ptr<TAbstractRegExpProcessor>
    Create(std::string_view expression, bool caseSensitive, int teacherLength, int startPos);
};

class TRegExpProcessor : public TAbstractRegExpProcessor {
    OX_CLASS(TRegExpProcessor, TAbstractRegExpProcessor);

public:
    TRegExpProcessor();
    ~TRegExpProcessor() override;
    // An expression holding a code 0 makes no engine: nothing matches it.
    void Init(std::string_view expression, bool caseSensitive, int teacherLength,
              int startPos) override;
    // False for a text holding a code 0.
    bool Exec(std::string_view text) const override;

private:
    std::unique_ptr<TRegExp> engine_;
};

class TTextPattern : public TStorableModel {
    OX_CLASS(TTextPattern, TVersionedObjectEx);

public:
    TTextPattern() = default;

    // A refused bag leaves the pattern as it was.

    // The degree 0..1 the answer earns; 0 at this level.
    virtual float GetValue(std::string_view answer) const;
    // The display text; empty at this level.
    virtual std::string GetText() const;
    // Case-insensitive replacement in the pattern's text; the count (0 at this level).
    virtual int32_t ReplaceText(std::string_view oldText, std::string_view newText);
    // The options of a pattern an author has just added.
    virtual void SetDefaults();
    virtual bool HasDefaultOptions() const;

    std::unique_ptr<TTextPattern> Clone() const;
    // A new pattern of the class registered under name, refused unless it is a pattern.
    static std::unique_ptr<TTextPattern> CreateInstanceOf(std::string_view name);

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // Reads every field before it keeps any.
    void LoadDataInternal(TBagReader& reader) override;
};

// Raises "<className>.SetQuality: Invalid argument: ..." unless 0 <= value <= 1.
void CheckPatternQuality(float value, const char* className);

class TBasicTextPattern : public TTextPattern {
    OX_CLASS(TBasicTextPattern, TTextPattern);

public:
    const std::string& GetCriterionText() const { return criterionText_; }
    void SetCriterionText(const std::string& value);
    float GetQuality() const { return quality_; }
    void SetQuality(float value);
    bool GetIsCaseSensitive() const { return isCaseSensitive_; }
    void SetIsCaseSensitive(bool value);
    bool GetIsNumberAware() const { return isNumberAware_; }
    void SetIsNumberAware(bool value);
    bool GetAreWildcardsSupported() const { return areWildcardsSupported_; }
    void SetAreWildcardsSupported(bool value);
    bool GetAreSpacesConsidered() const { return areSpacesConsidered_; }
    void SetAreSpacesConsidered(bool value);
    // A non-negative decimal number.
    const std::string& GetPrecision() const { return precision_; }
    void SetPrecision(const std::string& value);

    float GetValue(std::string_view answer) const override;
    std::string GetText() const override { return criterionText_; }
    int32_t ReplaceText(std::string_view oldText, std::string_view newText) override;
    void SetDefaults() override;
    bool HasDefaultOptions() const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    bool PiecesMatch(std::string_view answer, std::string_view criterion) const;

    std::string criterionText_;
    float quality_ = 0;
    bool isCaseSensitive_ = false;
    bool isNumberAware_ = false;
    bool areWildcardsSupported_ = false;
    bool areSpacesConsidered_ = false;
    std::string precision_ = "0";
};

class TRegExpTextPattern : public TTextPattern {
    OX_CLASS(TRegExpTextPattern, TTextPattern);

public:
    TRegExpTextPattern();
    ~TRegExpTextPattern() override;

    const std::string& GetRegExp() const { return regExp_; }
    void SetRegExp(const std::string& value);  // drops the compiled expression
    float GetQuality() const { return quality_; }
    void SetQuality(float value);
    bool GetIsCaseSensitive() const { return isCaseSensitive_; }
    void SetIsCaseSensitive(bool value);  // drops the compiled expression
    bool GetPreprocessSpaces() const { return preprocessSpaces_; }
    void SetPreprocessSpaces(bool value);
    bool GetNormalizeSentence() const { return normalizeSentence_; }
    void SetNormalizeSentence(bool value);

    // The expression is compiled on first use and kept; any failure (a compile error, a match
    // stopped by a limit) raises "Ошибка обработки регулярного выражения: ..." and keeps
    // nothing. Safe to call from several threads.
    float GetValue(std::string_view answer) const override;
    // Compiles the expression now and keeps it, raising what GetValue would for a broken one:
    // the authoring check finds such a pattern before a respondent's answer meets it.
    void Compile() const;
    std::string GetText() const override { return regExp_; }
    int32_t ReplaceText(std::string_view oldText, std::string_view newText) override;
    void SetDefaults() override;
    bool HasDefaultOptions() const override;

    // Whether a compiled expression is held (for tests of the cache).
    bool IsCompiled() const;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    void DropProcessor();
    std::shared_ptr<const TAbstractRegExpProcessor> Processor() const;

    std::string regExp_;
    float quality_ = 0;
    bool isCaseSensitive_ = false;
    bool preprocessSpaces_ = false;
    bool normalizeSentence_ = false;
    mutable std::mutex processorLock_;
    // Shared so that a match runs outside the lock while a setter may drop the cache.
    mutable std::shared_ptr<const TAbstractRegExpProcessor> processor_;
};

class TCompositeTextPattern : public TTextPattern, private IOnNotify {
    OX_CLASS(TCompositeTextPattern, TTextPattern);

public:
    TCompositeTextPattern() = default;
    ~TCompositeTextPattern() override;

    // Takes ownership, observes the pattern and notifies.
    TTextPattern& Add(std::unique_ptr<TTextPattern> pattern);
    void Delete(int index);
    void Move(int curIndex, int newIndex);
    void Clear();  // notifies
    int GetPatternCount() const { return static_cast<int>(patterns_.size()); }
    // "Bad child pattern index %d (count = %d)." outside the list.
    TTextPattern& GetPatterns(int index) const;

    // The first child value above 0, else 0.
    float GetValue(std::string_view answer) const override;
    // The first child's text; empty without children.
    std::string GetText() const override;
    int32_t ReplaceText(std::string_view oldText, std::string_view newText) override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // The children are read into a new list and replace the old ones only when all were read.
    void LoadDataInternal(TBagReader& reader) override;

private:
    void OnNotify(TObject& root) override;
    void CheckIndex(int index) const;

    std::vector<std::unique_ptr<TTextPattern>> patterns_;
};
