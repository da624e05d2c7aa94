#pragma once
// Sections: a test's content is a tree of sections, each with a name, its own questions, child
// sections and modifiers. Questions are addressed across the tree by their flat index: the
// position in the depth-first order (a section's own questions, then each child's subtree).
// Changes travel up the tree, so a change anywhere marks the test changed, and the listeners
// of the root hear of every question and section that enters the tree.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mod/oxelBase/CommonTestInfo.h"
#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelBase/Question.h"
#include "tech/bag/BagProcessor.h"
#include "tech/bag/Versioned.h"

// Told of questions and sections entering a tree. A section forwards every call it receives
// to its own listeners, and a child section has its parent among its listeners, so the
// listeners of the root hear of everything added anywhere below.
class ISectionListener {
public:
    virtual ~ISectionListener() = default;
    virtual void SectionAdded(ToxSection& section, ToxSection& parent) = 0;
    virtual void QuestionAdded(TQuestion& question, ToxSection& section) = 0;
};

class ToxSection : public TVersionedObjectEx,
                   public IStorable,
                   public ISectionListener,
                   public IQuestionSection,
                   private IOnNotify {
    OX_CLASS(ToxSection, TVersionedObjectEx);

public:
    ToxSection();
    ~ToxSection() override;
    ToxSection(const ToxSection&) = delete;
    ToxSection& operator=(const ToxSection&) = delete;

    ToxSection* Parent() const { return parent_; }
    const std::string& GetName() const { return name_; }
    void SetName(const std::string& name);  // notifies only on a change
    // The name, or "<безымянный>" for an empty one.
    static std::string GetFriendlyName(std::string_view name);

    // ---- building the tree (each change notifies and is a structural change)
    // Takes the question; one that already has a section is refused and left to its owner.
    TQuestion& AddQuestion(std::unique_ptr<TQuestion> question);
    // Takes the child; one that already has a parent, or this section or one above it, is
    // refused and left to its owner.
    ToxSection& AddSection(std::unique_ptr<ToxSection> section);
    // Removes without freeing; the caller owns the result.
    std::unique_ptr<TQuestion> ExtractQuestion(TQuestion& question);
    std::unique_ptr<ToxSection> ExtractSection(ToxSection& section);
    // Remove and free; RemoveQuestion does nothing for a question that is not here.
    void RemoveQuestion(TQuestion& question);
    void RemoveSection(ToxSection& section);
    void DeleteQuestion(int index);
    void DeleteSection(int index);
    void MoveQuestion(int curIndex, int newIndex);
    void MoveSection(int curIndex, int newIndex);

    // ---- own questions and child sections
    int GetQuestionCount() const { return static_cast<int>(questions_.size()); }
    TQuestion& GetQuestions(int index) const;
    int IndexOfQuestion(const TQuestion* question) const;  // -1 when absent
    int GetSectionCount() const { return static_cast<int>(sections_.size()); }
    ToxSection& GetSections(int index) const;
    int IndexOfSection(const ToxSection* section) const;  // -1 when absent
    bool IsEmpty() const { return questions_.empty() && sections_.empty(); }

    // ---- the flat order of this subtree (cached; every structural change below drops it)
    int GetFlatQuestionCount() const;
    TQuestion& GetFlatQuestions(int index) const;
    int IndexOfFlatQuestion(const TQuestion* question) const;  // -1 when not in the subtree

    // The first own question with the tag; then, when recursive, the first hit in the child
    // sections in order. Null when none.
    TQuestion* FindQuestionByTag(int64_t tag, bool recursive) const;
    // Appends the questions of the subtree in flat order.
    void CollectQuestions(std::vector<TQuestion*>& list) const;
    // Appends the sections of the subtree in pre-order.
    void CollectSections(std::vector<ToxSection*>& list, bool includeSelf);
    void CollectSections(std::vector<const ToxSection*>& list, bool includeSelf) const;
    // Drops the clipboard source data of pictures anywhere in the subtree.
    void ClearSourceData();
    // The summary of this tree for monitors; this section is its root.
    std::unique_ptr<TCommonTestInfo> CreateCommonTestInfo() const;

    // Applied to every question of the subtree when it is spawned.
    ToxModifierList& GetModifiers() { return *modifiers_; }
    const ToxModifierList& GetModifiers() const { return *modifiers_; }
    // Changes only on structural changes (questions or sections added, removed, moved),
    // here or anywhere below.
    TAspectController& StructureController() { return *structure_; }

    void AddListener(ISectionListener& listener);
    void RemoveListener(ISectionListener& listener);  // no effect when absent

    // IStorable: loading runs in one modify block; a refused element leaves what was read.
    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;

    // ISectionListener: forwarded to this section's listeners.
    void SectionAdded(ToxSection& section, ToxSection& parent) override;
    void QuestionAdded(TQuestion& question, ToxSection& section) override;

    // IQuestionSection
    ToxSection* AsSection() override { return this; }
    IQuestionSection* GetParentSection() const override { return parent_; }
    const ToxModifierList& GetSectionModifiers() const override { return *modifiers_; }

private:
    class TStructureObserver : public IOnNotify {
    public:
        explicit TStructureObserver(ToxSection& owner) : owner_(owner) {}
        void OnNotify(TObject& root) override;

    private:
        ToxSection& owner_;
    };

    // Content of a question, a child or the modifiers changed.
    void OnNotify(TObject& root) override;
    // Drops the flat lists from here up to the root and changes the structure aspect.
    void StructureChanged();
    void LinkChild(ToxSection& child);
    void Unlink(ToxSection& child);
    void Unlink(TQuestion& question);
    // Takes element out of list, unlinks it and notifies; what names the element's kind in
    // the refusal of one that is not in the list.
    template <class T>
    std::unique_ptr<T> Extract(std::vector<std::unique_ptr<T>>& list, T& element, const char* what);
    void CheckQuestionIndex(int index) const;
    void CheckSectionIndex(int index) const;
    const std::vector<TQuestion*>& Flat() const;
    void LoadChildSection(TBagReader& reader);
    void LoadQuestion(TBagReader& reader);

    ToxSection* parent_ = nullptr;
    std::string name_;
    std::vector<std::unique_ptr<TQuestion>> questions_;
    std::vector<std::unique_ptr<ToxSection>> sections_;
    mutable std::unique_ptr<std::vector<TQuestion*>> flat_;
    std::unique_ptr<TAspectController> structure_;
    TStructureObserver structureObserver_;
    std::unique_ptr<ToxModifierList> modifiers_;
    std::vector<ISectionListener*> listeners_;
};
