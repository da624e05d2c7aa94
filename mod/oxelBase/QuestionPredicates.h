#pragma once
// Question search predicates: a predicate states a condition (a text, a weight range, a kind,
// a modifier, a code, the disabled flag, labels, authoring problems, or an AND/OR tree of
// them); verifier classes registered per pair of predicate class and question class decide it
// for one question and append markers pointing at what they found. A new question kind only
// registers its verifiers.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mod/oxelBase/QuestionMarkers.h"
#include "tech/bag/BagProcessor.h"
#include "tech/bag/Versioned.h"
#include "tech/core/Exceptions.h"

class TLabelExpression;
class TPaper;
class TQuestion;

inline constexpr char kQuestionPredicateCategory[] = "catQuestionPredicate";
inline constexpr char kQuestionPredicateVerifierCategory[] = "catQuestionPredicateVerifier";

class TQuestionPredicateVerifier;

class TQuestionPredicate : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(TQuestionPredicate, TSolidInterfacedObject);

public:
    TQuestionPredicate();
    ~TQuestionPredicate() override;
    TQuestionPredicate(const TQuestionPredicate&) = delete;
    TQuestionPredicate& operator=(const TQuestionPredicate&) = delete;

    // IStorable: format 1 at this level, then each subclass level.
    void SaveData(TBagWriter& writer) const final;
    void LoadData(TBagReader& reader) final;

    // The defaults of a predicate a user has just added; nothing at this level.
    virtual void Initialize();

    // Asks every verifier registered for this predicate's class and for the question's class
    // or one of its ancestors up to Question, the most general first; true when any of them
    // holds. Markers are appended only by verifiers that hold.
    bool Matches(const TQuestion& question, TQuestionMarkerList& markers) const;

    std::unique_ptr<TQuestionPredicate> Clone() const;
    // A new predicate of the class registered under name, refused unless it is a predicate.
    static std::unique_ptr<TQuestionPredicate> CreateInstanceOf(std::string_view name);
    // The registry's Title of the class in catQuestionPredicate (empty when absent).
    static std::string GetTitle(const TMetaClass& cls);
    std::string GetTitle() const { return GetTitle(ClassType()); }

protected:
    virtual void SaveDataInternal(TBagWriter& writer) const;
    // Reads every field before it keeps any.
    virtual void LoadDataInternal(TBagReader& reader);

private:
    struct TVerifierEntry {
        std::string QuestionClass;
        std::unique_ptr<TQuestionPredicateVerifier> Verifier;
    };
    using TVerifierChain = std::vector<const TQuestionPredicateVerifier*>;

    const TVerifierChain& VerifiersFor(const TMetaClass& questionClass) const;

    // Collected on first use and kept, with the chain worked out per question class.
    mutable std::mutex lock_;
    mutable bool collected_ = false;
    mutable std::vector<TVerifierEntry> verifiers_;
    mutable std::map<const TMetaClass*, TVerifierChain> chains_;
};

// Decides one predicate class for one question class. Registered under
// catQuestionPredicateVerifier with PredicateClass and QuestionClass (registry names).
class TQuestionPredicateVerifier : public TObject {
    OX_CLASS(TQuestionPredicateVerifier, TObject);

public:
    // True when the predicate holds for the question; markers may be appended only then.
    virtual bool Verify(const TQuestion& question, const TQuestionPredicate& predicate,
                        TQuestionMarkerList& markers) const = 0;
};

// The question or predicate a verifier was registered for; another class is an internal error.
template <class T, class U>
const T& VerifiedAs(const U& obj)
{
    const T* typed = dynamic_cast<const T*>(&obj);
    OX_ASSERT(typed != nullptr);
    return *typed;
}

// ---- leaf predicates

class TTrueQuestionPredicate : public TQuestionPredicate {
    OX_CLASS(TTrueQuestionPredicate, TQuestionPredicate);

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

// Lists every authoring problem of a question.
class TProblemQuestionPredicate : public TQuestionPredicate {
    OX_CLASS(TProblemQuestionPredicate, TQuestionPredicate);

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

class TEnabledQuestionPredicate : public TQuestionPredicate {
    OX_CLASS(TEnabledQuestionPredicate, TQuestionPredicate);

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

class TDisabledQuestionPredicate : public TQuestionPredicate {
    OX_CLASS(TDisabledQuestionPredicate, TQuestionPredicate);

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};

// MinWeight <= weight <= MaxWeight.
class TWeightQuestionPredicate : public TQuestionPredicate {
    OX_CLASS(TWeightQuestionPredicate, TQuestionPredicate);

public:
    int32_t GetMinWeight() const { return minWeight_; }
    int32_t GetMaxWeight() const { return maxWeight_; }
    // Negative values are an internal error.
    void SetMinWeight(int32_t value);
    void SetMaxWeight(int32_t value);
    // 1 .. the largest weight a question may have.
    void Initialize() override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    int32_t minWeight_ = 0;
    int32_t maxWeight_ = 0;
};

// The question's kind, by registry name.
class TTypeQuestionPredicate : public TQuestionPredicate {
    OX_CLASS(TTypeQuestionPredicate, TQuestionPredicate);

public:
    const std::string& GetQuestionClassName() const { return questionClassName_; }
    void SetQuestionClassName(std::string value) { questionClassName_ = std::move(value); }

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    std::string questionClassName_;
};

// A modifier of the question's own, by registry name; an empty name asks for any modifier.
class TModifierQuestionPredicate : public TQuestionPredicate {
    OX_CLASS(TModifierQuestionPredicate, TQuestionPredicate);

public:
    const std::string& GetModifierClassName() const { return modifierClassName_; }
    void SetModifierClassName(std::string value) { modifierClassName_ = std::move(value); }

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    std::string modifierClassName_;
};

// The question's code.
class TTagQuestionPredicate : public TQuestionPredicate {
    OX_CLASS(TTagQuestionPredicate, TQuestionPredicate);

public:
    int64_t GetTag() const { return tag_; }
    void SetTag(int64_t value);  // a negative value is an internal error

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    int64_t tag_ = 0;
};

// A text in the question's content, found without regard to case.
class TTextQuestionPredicate : public TQuestionPredicate {
    OX_CLASS(TTextQuestionPredicate, TQuestionPredicate);

public:
    const std::string& GetText() const { return text_; }
    void SetText(std::string value) { text_ = std::move(value); }

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    std::string text_;
};

// A label expression over the question's labels.
class TLabelQuestionPredicate : public TQuestionPredicate {
    OX_CLASS(TLabelQuestionPredicate, TQuestionPredicate);

public:
    TLabelQuestionPredicate();
    ~TLabelQuestionPredicate() override;

    TLabelExpression& GetExpression() { return *expression_; }
    const TLabelExpression& GetExpression() const { return *expression_; }

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    std::unique_ptr<TLabelExpression> expression_;
};

// ---- trees

class TCompositeQuestionPredicate : public TQuestionPredicate {
    OX_CLASS(TCompositeQuestionPredicate, TQuestionPredicate);

public:
    // Takes ownership.
    TQuestionPredicate& Add(std::unique_ptr<TQuestionPredicate> predicate);
    void Clear();
    // A child of exactly that class exists.
    bool ContainsClass(const TMetaClass& cls) const;
    // Indices outside the list are an internal error.
    void Delete(int index);
    int GetPredicateCount() const { return static_cast<int>(predicates_.size()); }
    TQuestionPredicate& GetPredicates(int index) const;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // The children are read into a new list that replaces the old one once all were read.
    void LoadDataInternal(TBagReader& reader) override;
    // Puts list in place of the children and hands the previous ones back.
    std::vector<std::unique_ptr<TQuestionPredicate>>
    ExchangePredicates(std::vector<std::unique_ptr<TQuestionPredicate>> list);

private:
    void CheckIndex(int index) const;

    std::vector<std::unique_ptr<TQuestionPredicate>> predicates_;
};

// All children must hold (IsAnd) or any of them; no children hold nothing either way.
class TAndOrQuestionPredicate : public TCompositeQuestionPredicate {
    OX_CLASS(TAndOrQuestionPredicate, TCompositeQuestionPredicate);

public:
    bool GetIsAnd() const { return isAnd_; }
    void SetIsAnd(bool value) { isAnd_ = value; }
    // AND with one text predicate.
    void Initialize() override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;

private:
    bool isAnd_ = false;
};

// ---- text hits

class TSearchHelper {
public:
    // Appends one marker per case-insensitive hit of text in the paper: Text is a snippet of
    // whole words of about 100 characters around the hit, with "..." where it was cut.
    static void FindHits(const TPaper& paper, const std::string& text,
                         TSpotQuestionMarkerList& hits);
    // Copies Text and the four positions of hit into marker and appends it.
    static void CopyHit(std::unique_ptr<TSpotQuestionMarker> marker, const TSpotQuestionMarker& hit,
                        TQuestionMarkerList& markers);
    // FindHits, each hit copied into a marker made by make(); true when there was a hit.
    template <class F>
    static bool AddHits(const TPaper& paper, const std::string& text, TQuestionMarkerList& markers,
                        F make)
    {
        TSpotQuestionMarkerList hits;
        FindHits(paper, text, hits);
        for (const auto& hit : hits)
            CopyHit(make(), *hit, markers);
        return !hits.empty();
    }
};
