#pragma once
// Questions: the abstract base of every question kind. A question holds its right answer (a
// state of the kind's state class), its weight, its own modifiers, the evaluation model that
// scores answers, its code, a disabled flag and free labels; it saves itself as a bag whose
// format name is the kind's registry name.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mod/oxelBase/Evaluation.h"
#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBase/StorableModel.h"
#include "tech/bag/BagProcessor.h"
#include "tech/bag/Versioned.h"

class TLabelProvider;
class TStream;
class ToxSection;

// What a question reaches of the section that holds it: the way up to the root and the
// modifiers that spawning applies. ToxSection implements it and sets itself as the question's
// section when it takes the question (SetSection(nullptr) when it lets it go).
class IQuestionSection {
public:
    virtual ~IQuestionSection() = default;
    virtual ToxSection* AsSection() = 0;
    virtual IQuestionSection* GetParentSection() const = 0;
    virtual const ToxModifierList& GetSectionModifiers() const = 0;
};

// A label is non-empty and holds no character of code 0..32 and none of "()*-?|", the syntax
// of label expressions. CheckValidLabel raises "Недопустимая метка вопроса: ...".
// IsInvalidLabelChar tells those characters apart, for editors that check what is typed.
bool IsInvalidLabelChar(char32_t c);
bool IsValidLabel(std::string_view label);
void CheckValidLabel(std::string_view label);

class TQuestion : public TStorableModel, protected IOnNotify {
    OX_CLASS(TQuestion, TVersionedObjectEx);

public:
    // Weight 1, no labels, code 0, enabled; the right answer is an empty state of the kind's
    // state class and the model a new one of the kind's DefaultEvaluationModelClass (both are
    // made on first use, once the kind's overrides are in place).
    TQuestion();
    ~TQuestion() override;
    TQuestion(const TQuestion&) = delete;
    TQuestion& operator=(const TQuestion&) = delete;

    // ---- the section holding the question (not saved, not copied)
    ToxSection* GetSection() const;
    IQuestionSection* GetSectionLink() const { return section_; }
    void SetSection(IQuestionSection* section) { section_ = section; }
    // The topmost section above the question; null outside a section.
    ToxSection* GetRootSection() const;

    // ---- weight
    static constexpr int32_t kMaxPoints = 1000;
    int32_t GetPoints() const { return points_; }
    // 1..1000, else "Вес вопроса должен быть в пределах от 1 до 1000."; notifies on change.
    void SetPoints(int32_t value);
    static int32_t GetMaxPoints() { return kMaxPoints; }
    // A decimal integer in 1..1000; anything else raises the weight message.
    static int32_t StrToPoints(std::string_view text);

    // ---- right answer, modifiers, evaluation model
    const TQuestionState& GetState() const;
    TQuestionState& GetState();
    const ToxModifierList& GetModifiers() const { return *modifiers_; }
    ToxModifierList& GetModifiers() { return *modifiers_; }
    // Null when the question has none.
    TEvaluationModel* GetEvaluationModel() const;
    // Takes ownership (null allowed), frees the previous model and notifies; the model already
    // held changes nothing.
    void SetEvaluationModel(std::unique_ptr<TEvaluationModel> model);
    // The rule of the model: a subclass of TevmDichotomic or TevmLax. No model, or a model of
    // another class, raises (a stored question can carry either).
    TEvaluationRule GetEvaluationRule() const;

    // ---- code and disabled flag (notify on change)
    int64_t GetTag() const { return tag_; }
    void SetTag(int64_t value);
    bool GetDisabled() const { return disabled_; }
    void SetDisabled(bool value);

    // ---- labels (looked up without regard to case; kept as given, duplicates allowed)
    int GetLabelCount() const { return static_cast<int>(labels_.size()); }
    const std::string& GetLabel(int index) const;
    const std::vector<std::string>& GetLabelList() const { return labels_; }
    // A label provider over this question, for label expressions.
    std::unique_ptr<TLabelProvider> CreateLabelProvider() const;
    void GetLabels(std::vector<std::string>& list) const;  // appends
    int IndexOfLabel(std::string_view text) const;         // -1 when absent
    bool HasLabel(std::string_view text) const { return IndexOfLabel(text) >= 0; }
    void AddLabel(const std::string& text);
    void DeleteLabel(int index);
    void RemoveLabel(std::string_view text);  // the first equal label, when present
    void ClearLabels();
    // Checks every label first; notifies only when the list differs (case-sensitive).
    void SetLabels(const std::vector<std::string>& list);

    // ---- copies
    // source must be of exactly this class; copied through the bag. The section stays.
    void Assign(const TQuestion& source);
    std::unique_ptr<TQuestion> Clone() const;
    // The per-respondent copy: a clone randomised by the kind's Spawn, then changed by the
    // question's modifiers and by those of each section from the own one up to the root.
    // Every change is appended to alterants (owned by the caller). On failure the copy is
    // freed.
    std::unique_ptr<TQuestion> CreateSpawned(ToxAlterantList& alterants) const;
    // The same steps on a copy of this question that the caller made (for callers that copy
    // a source many times from one saved bag).
    std::unique_ptr<TQuestion> SpawnCopy(std::unique_ptr<TQuestion> copy,
                                         ToxAlterantList& alterants) const;

    // ReplaceTextInternal in a modify block; the number of replacements.
    int32_t ReplaceText(std::string_view oldText, std::string_view newText);
    // EIncompatibleQuestionState unless IsStateCompatible(state).
    void CheckState(const TQuestionState& state) const;

    // ---- kinds (registry category catQuestion)
    // A new question of the kind registered under name, refused unless it is a question kind.
    static std::unique_ptr<TQuestion> CreateInstanceOf(std::string_view name);
    // One bag within the next size bytes of stream, as a question of the kind it names.
    static std::unique_ptr<TQuestion> CreateFromStream(TStream& stream, int32_t size);
    // A registry value of the kind (empty when absent).
    static std::string GetKindValue(const TMetaClass& kind, std::string_view name);
    static std::string GetEditorFormClassName(const TMetaClass& kind);
    static std::string GetViewerFormClassName(const TMetaClass& kind);
    // modelName is among the kind's EvaluationModelClasses (case-insensitive).
    static bool SupportsEvaluationModel(const TMetaClass& kind, std::string_view modelName);
    bool SupportsEvaluationModel(std::string_view modelName) const
    {
        return SupportsEvaluationModel(ClassType(), modelName);
    }

    // ---- what every kind implements
    // Plain text of the question; empty at this level.
    virtual std::string GetText() const;
    // The kind's state class; it must be creatable.
    virtual const TMetaClass& GetStateClass() const;
    // The kind's own randomisation of a spawned copy: appends its alterants, applies them and
    // returns the copy (or what replaced it). question owns this object; an implementation
    // that replaces it must not touch this object afterwards. On failure the copy is freed.
    // Nothing at this level.
    [[nodiscard]] virtual std::unique_ptr<TQuestion> Spawn(std::unique_ptr<TQuestion> question,
                                                           ToxAlterantList& alterants);
    // The state is of the kind's state class and fits the question (shape, ranges).
    virtual bool IsStateCompatible(const TQuestionState& state) const = 0;
    // Part right 0..1 of an answer: each kind calls CheckState first, then scores by
    // GetEvaluationRule. 0 at this level.
    virtual float Evaluate(const TQuestionState& state) const;
    // Strips the question before a respondent sees it: no modifiers, no model, code 0,
    // enabled, no labels, no picture source data. Kinds also clear their answer key.
    virtual void Clear();
    // Fills a freshly created question with the kind's defaults; nothing at this level.
    virtual void Initialize();
    // Drops the clipboard source data of pictures (here: those of the modifiers).
    virtual void ClearSourceData();

protected:
    // Each level lets its parent write first, then writes its format element and fields. A
    // refused bag leaves the question partly read, to be discarded by the caller.
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
    // Replaces a text everywhere in the content; the number of replacements (0 here).
    virtual int32_t ReplaceTextInternal(std::string_view oldText, std::string_view newText);

    // A change of the state, the modifiers or the model marks the question changed.
    void OnNotify(TObject& root) override;

private:
    // withModel false: a load that sets the model itself skips making the default one.
    void EnsureParts(bool withModel = true) const;
    void ReplaceState(std::unique_ptr<TQuestionState> state);
    std::unique_ptr<TEvaluationModel> CreateDefaultEvaluationModel() const;

    IQuestionSection* section_ = nullptr;
    int32_t points_ = 1;
    // Made on first use: the kind's overrides are not in place while the base is constructed.
    mutable std::unique_ptr<TQuestionState> state_;
    std::unique_ptr<ToxModifierList> modifiers_;
    mutable std::unique_ptr<TEvaluationModel> evaluationModel_;
    mutable bool partsMade_ = false;
    int64_t tag_ = 0;
    bool disabled_ = false;
    std::vector<std::string> labels_;
};
