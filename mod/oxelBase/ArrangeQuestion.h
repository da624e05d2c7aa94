#pragma once
// The classification question: categories, each with a title and a package of items; the
// respondent sorts the offered items into the categories. A spawned copy offers a drawn,
// shuffled list of items (at least a minimum from every category) and keeps only the category
// titles; the right answer gives, per offered item, the index of its category.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mod/oxelBase/ContentItems.h"
#include "mod/oxelBase/MappingState.h"
#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelBase/PaperQuestion.h"
#include "tech/core/ListUtils.h"

// Answer: per offered item the index of a category, -1 for an item not placed.
class TArrangeQuestionState : public TMappingQuestionState {
    OX_CLASS(TArrangeQuestionState, TMappingQuestionState);
};

// One category: its title and its items. Every change inside is passed to its observers.
class TArrangeCategory : public TVersionedObjectEx, public IStorable, private IOnNotify {
    OX_CLASS(TArrangeCategory, TVersionedObjectEx);

public:
    TArrangeCategory();
    ~TArrangeCategory() override;

    TContentItem& Title() { return title_; }
    const TContentItem& Title() const { return title_; }
    TContentPackage& Data() { return data_; }
    const TContentPackage& Data() const { return data_; }

    void ClearSourceData();
    int32_t ReplaceText(const std::string& oldText, const std::string& newText);

    void SaveData(TBagWriter& writer) const override;
    // Title and items are replaced together, or not at all.
    void LoadData(TBagReader& reader) override;

private:
    void OnNotify(TObject& root) override;

    TContentItem title_;
    TContentPackage data_;
};

// An offered item: item ItemIndex of category CategoryIndex in the authored question.
struct TArrangePlacementInfo {
    int32_t CategoryIndex = 0;
    int32_t ItemIndex = 0;
    bool operator==(const TArrangePlacementInfo&) const = default;
};
using TArrangePlacementInfoArray = std::vector<TArrangePlacementInfo>;

class ToxaltSpawnArrangeQuestion : public ToxAlterant {
    OX_CLASS(ToxaltSpawnArrangeQuestion, ToxAlterant);

public:
    const TArrangePlacementInfoArray& GetPlacement() const { return placement_; }
    void SetPlacement(TArrangePlacementInfoArray placement);  // notifies
    // A placement naming a category or item the question lacks raises the index message of
    // the list; one naming an item twice is an internal error. Either leaves the question
    // unchanged.
    std::unique_ptr<TQuestion> Apply(std::unique_ptr<TQuestion> question) const override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // Refuses a bad count and a placement naming one item twice; unchanged on failure.
    void LoadDataInternal(TBagReader& reader) override;

private:
    TArrangePlacementInfoArray placement_;
};

class TArrangeQuestion : public TPaperQuestion {
    OX_CLASS(TArrangeQuestion, TPaperQuestion);

public:
    TArrangeQuestion();
    ~TArrangeQuestion() override;

    // ---- categories
    int GetCategoryCount() const { return static_cast<int>(categories_.size()); }
    // "Bad category index %d (count = %d)." for a bad index.
    TArrangeCategory& GetCategories(int index) const;
    TArrangeCategory& AddCategory(std::unique_ptr<TArrangeCategory> category);
    void DeleteCategory(int index);
    void ExchangeCategories(int index1, int index2);
    int64_t GetTotalItemCount() const;

    // The offered items in shown order; filled by the spawn, empty in an authored question.
    TContentPackage& GetRight() { return right_; }
    const TContentPackage& GetRight() const { return right_; }

    // Items offered; 0 means all.
    int32_t GetItemsUsed() const { return itemsUsed_; }
    void SetItemsUsed(int32_t value);
    // Items drawn first from every category that has items.
    int32_t GetMinItemsPerCategoryUsed() const { return minItemsPerCategoryUsed_; }
    void SetMinItemsPerCategoryUsed(int32_t value);

    const TArrangeQuestionState& GetArrangeState() const;
    TArrangeQuestionState& GetArrangeState();

    // Offers copies of the placed items, binds the right answer and empties the categories.
    void ApplyPlacement(const TArrangePlacementInfoArray& placement);

    // The placement a spawn draws with random(n) uniform in 0..n-1, for categories holding
    // itemCounts[c] items.
    static TArrangePlacementInfoArray DrawPlacement(const std::vector<int32_t>& itemCounts,
                                                    int32_t itemsUsed, int32_t minPerCategory,
                                                    const TRandomFunc& random);

    // ---- TQuestion
    const TMetaClass& GetStateClass() const override;
    std::unique_ptr<TQuestion> Spawn(std::unique_ptr<TQuestion> question,
                                     ToxAlterantList& alterants) override;
    bool IsStateCompatible(const TQuestionState& state) const override;
    float Evaluate(const TQuestionState& state) const override;
    void Clear() override;
    void ClearSourceData() override;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // Everything is read before anything is kept.
    void LoadDataInternal(TBagReader& reader) override;
    int32_t ReplaceTextInternal(std::string_view oldText, std::string_view newText) override;

private:
    void CheckCategoryIndex(int index) const;

    std::vector<std::unique_ptr<TArrangeCategory>> categories_;
    TContentPackage right_;
    int32_t itemsUsed_ = 0;
    int32_t minItemsPerCategoryUsed_ = 0;
};
