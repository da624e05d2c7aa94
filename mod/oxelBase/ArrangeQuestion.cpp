/*
 * Runs a question whose items are sorted into categories, from the authored form to the marked
 * answer. Spawn counts the items of its categories, DrawPlacement picks and shuffles (category,
 * item) pairs, and an alterant keeps that list. Its Apply hands the list to ApplyPlacement, which
 * fills the offered list and the right answer and empties the categories; Evaluate later compares
 * a respondent's state with that answer. A change in a title or item list travels through its
 * category to the question by observers, so whatever adds, drops or replaces a category must also
 * move the registration. The loaders read into locals before they touch their own members.
 */
#include "mod/oxelBase/ArrangeQuestion.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

#include "mod/oxelBase/ListKindSupport.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/crypt/SecureRandom.h"

OX_REGISTER_CLASS(TArrangeQuestion);
OX_REGISTER_CLASS(TArrangeQuestionState);
OX_REGISTER_CLASS(ToxaltSpawnArrangeQuestion);

namespace {

// The three format numbers are written ahead of their class's fields. The loaders refuse a higher
// number than the one here and accept a lower one, so a changed field layout needs a raised number
// and a loader that still reads the old layout.
constexpr uint16_t kArrangeQuestionFormat = 1;
constexpr uint16_t kArrangeCategoryFormat = 1;
constexpr uint16_t kArrangeSpawnFormat = 1;

// Takes its argument by value because sorting reorders it, while the caller's order is the shown
// order. Sorting by category, then item, brings equal pairs together: (1,0), (0,2), (1,0) becomes
// (0,2), (1,0), (1,0), and the neighbours match. An empty list has no duplicates.
bool HasDuplicates(TArrangePlacementInfoArray placement)
{
    std::sort(placement.begin(), placement.end(), [](const auto& a, const auto& b) {
        return std::pair(a.CategoryIndex, a.ItemIndex) < std::pair(b.CategoryIndex, b.ItemIndex);
    });
    return std::adjacent_find(placement.begin(), placement.end()) != placement.end();
}

// A category's items still to draw from.
struct TPool {
    int32_t Category;
    TIntegerArray Items;
};

// Appends a uniformly chosen item of the pool to placement; the item leaves the pool.
void DrawFrom(TPool& pool, TArrangePlacementInfoArray& placement, const TRandomFunc& random)
{
    // The pool must not be empty here; DrawPlacement drops a pool as soon as its last item is
    // gone.
    const auto at = pool.Items.begin() + DrawListIndex(random, pool.Items.size());
    // The item is copied out before the erase, which invalidates the iterator.
    placement.push_back({pool.Category, *at});
    pool.Items.erase(at);
}

}  // namespace

// ---- TArrangeCategory

TArrangeCategory::TArrangeCategory()
{
    title_.AddObserver(*this);
    data_.AddObserver(*this);
}

TArrangeCategory::~TArrangeCategory()
{
    // The members are still alive in the destructor body, so the registrations made in the
    // constructor are undone before either is destroyed.
    title_.RemoveObserver(*this);
    data_.RemoveObserver(*this);
}

void TArrangeCategory::OnNotify(TObject& /*root*/)
{
    // Passes the change on to the category's own observers, which is how an edited title or item
    // reaches the owning question.
    Changed();
}

void TArrangeCategory::ClearSourceData()
{
    TModifyBlock block(*this);
    title_.ClearSourceData();
    data_.ClearSourceData();
}

int32_t TArrangeCategory::ReplaceText(const std::string& oldText, const std::string& newText)
{
    TModifyBlock block(*this);
    // The result is the sum of what the title and the items report.
    return title_.ReplaceText(oldText, newText) + data_.ReplaceText(oldText, newText);
}

void TArrangeCategory::SaveData(TBagWriter& writer) const
{
    // LoadData reads back by position, so the order format, title, items must stay the same in
    // both.
    writer.WriteFormat(kArrangeCategoryFormat);
    writer.WriteStorable(title_, "Title");
    writer.WriteStorable(data_, "Data");
}

void TArrangeCategory::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kArrangeCategoryFormat);
    // Both parts go into locals first: if reading the items throws, the title has not been
    // replaced yet.
    TContentItem title;
    reader.ReadStorable(title);
    TContentPackage data;
    reader.ReadStorable(data);
    TModifyBlock block(*this);
    // Assign changes the contents of the member objects and leaves the objects themselves in
    // place, the ones the constructor registered with.
    title_.Assign(title);
    data_.Assign(data);
}

// ---- ToxaltSpawnArrangeQuestion

void ToxaltSpawnArrangeQuestion::SetPlacement(TArrangePlacementInfoArray placement)
{
    // Stored without a check. Duplicates and bad indexes come to light when ApplyPlacement runs.
    placement_ = std::move(placement);
    Changed();
}

std::unique_ptr<TQuestion>
ToxaltSpawnArrangeQuestion::Apply(std::unique_ptr<TQuestion> question) const
{
    // The question is changed in place, and the same object goes back to the caller.
    AsListKind<TArrangeQuestion>(*question, "oxaltSpawnArrangeQuestion",
                                 "a classification question")
        .ApplyPlacement(placement_);
    return question;
}

void ToxaltSpawnArrangeQuestion::SaveDataInternal(TBagWriter& writer) const
{
    ToxAlterant::SaveDataInternal(writer);
    writer.WriteFormat(kArrangeSpawnFormat);
    // The count comes first, then two integers per entry, category before item; LoadDataInternal
    // depends on this order.
    writer.WriteInteger(static_cast<int32_t>(placement_.size()), "Length(Placement)");
    for (size_t i = 0; i < placement_.size(); ++i) {
        writer.WriteInteger(placement_[i].CategoryIndex, Format("Placement[%zu].CategoryIndex", i));
        writer.WriteInteger(placement_[i].ItemIndex, Format("Placement[%zu].ItemIndex", i));
    }
}

void ToxaltSpawnArrangeQuestion::LoadDataInternal(TBagReader& reader)
{
    ToxAlterant::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kArrangeSpawnFormat);
    const int32_t count = reader.ReadInteger();
    // An entry takes 8 bytes, two integers. The product is formed in 64 bits so that it can't
    // overflow before the test: 268435455 entries give 2147483640 and pass, one more gives
    // 2147483648 and is refused. The plain int32_t product passed to CheckAvailable below
    // therefore fits.
    if (count < 0 || static_cast<int64_t>(count) * 8 > std::numeric_limits<int32_t>::max())
        throw EReadError(
            Format("oxaltSpawnArrangeQuestion.LoadDataInternal: Invalid item count: %d.", count));
    // Comes before the reserve, so that memory is not set aside on the word of the stored count
    // alone.
    reader.CheckAvailable(count * 8);
    TArrangePlacementInfoArray placement;
    placement.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t category = reader.ReadInteger();
        const int32_t item = reader.ReadInteger();
        placement.push_back({category, item});
    }
    // Index ranges can't be tested here, since the question the placement belongs to is not at
    // hand; ApplyPlacement finds those.
    if (HasDuplicates(placement))
        throw EReadError("oxaltSpawnArrangeQuestion.LoadDataInternal: Invalid input.");
    placement_.swap(placement);
}

// ---- TArrangeQuestion

TArrangeQuestion::TArrangeQuestion()
{
    right_.AddObserver(*this);
    GetQuestion().SetText("Провести классификацию.");
}

TArrangeQuestion::~TArrangeQuestion()
{
    // The question takes itself off the observer lists before its members go, so that nothing
    // destroyed afterwards still refers to it.
    right_.RemoveObserver(*this);
    for (const auto& category : categories_)
        category->RemoveObserver(*this);
}

void TArrangeQuestion::CheckCategoryIndex(int index) const
{
    if (index < 0 || index >= GetCategoryCount())
        throw Exception(Format("Bad category index %d (count = %d).", index, GetCategoryCount()));
}

TArrangeCategory& TArrangeQuestion::GetCategories(int index) const
{
    CheckCategoryIndex(index);
    return *categories_[static_cast<size_t>(index)];
}

// Takes ownership; the pointer must not be null, as it is dereferenced at once. The returned
// reference stays good when the vector grows, because the category lives on the heap, and ends
// when the category is deleted or a load replaces it.
TArrangeCategory& TArrangeQuestion::AddCategory(std::unique_ptr<TArrangeCategory> category)
{
    TArrangeCategory& added = *category;
    categories_.push_back(std::move(category));
    // Registered after push_back, when the question already owns the category.
    added.AddObserver(*this);
    Changed();
    return added;
}

void TArrangeQuestion::DeleteCategory(int index)
{
    CheckCategoryIndex(index);
    // Must come before the erase, which destroys the category. Categories behind it move down by
    // one index.
    categories_[static_cast<size_t>(index)]->RemoveObserver(*this);
    categories_.erase(categories_.begin() + index);
    Changed();
}

void TArrangeQuestion::ExchangeCategories(int index1, int index2)
{
    // Both indexes are checked before the swap, so a bad second one leaves the order alone. The
    // swap moves pointers, and references to the categories stay valid.
    CheckCategoryIndex(index1);
    CheckCategoryIndex(index2);
    std::swap(categories_[static_cast<size_t>(index1)], categories_[static_cast<size_t>(index2)]);
    Changed();
}

int64_t TArrangeQuestion::GetTotalItemCount() const
{
    // Summed in 64 bits because several int32_t counts together can exceed that type.
    int64_t total = 0;
    for (const auto& category : categories_)
        total += category->Data().GetCount();
    return total;
}

void TArrangeQuestion::SetItemsUsed(int32_t value)
{
    // Setting the present value again returns early and sends no notification. A new value is
    // checked before it is stored, so a refused one leaves the field as it was.
    if (value == itemsUsed_)
        return;
    CheckItemsUsed("ArrangeQuestion", "SetItemsUsed", value);
    itemsUsed_ = value;
    Changed();
}

void TArrangeQuestion::SetMinItemsPerCategoryUsed(int32_t value)
{
    if (value == minItemsPerCategoryUsed_)
        return;
    CheckItemsUsed("ArrangeQuestion", "SetMinItemsPerCategoryUsed", value);
    minItemsPerCategoryUsed_ = value;
    Changed();
}

const TArrangeQuestionState& TArrangeQuestion::GetArrangeState() const
{
    // The state was made from GetStateClass, or read from a bag checked against it.
    return static_cast<const TArrangeQuestionState&>(GetState());
}

TArrangeQuestionState& TArrangeQuestion::GetArrangeState()
{
    return static_cast<TArrangeQuestionState&>(GetState());
}

// Turns the authored question into the shown one. Position i of the placement becomes offered item
// i and answer entry i: for (1,0), (0,2) the list holds item 0 of category 1, then item 2 of
// category 0, and the answer is 1, 0.
void TArrangeQuestion::ApplyPlacement(const TArrangePlacementInfoArray& placement)
{
    if (HasDuplicates(placement))
        throw EAssertionFailed("oxaltSpawnArrangeQuestion.Apply: An item placed twice.");
    // Copies first: a bad index raises the list's message before anything changed.
    std::vector<std::unique_ptr<TContentItem>> offered;
    TIntegerArray answer;
    for (const TArrangePlacementInfo& info : placement) {
        offered.push_back(
            GetCategories(info.CategoryIndex).Data().GetItems(info.ItemIndex).Clone());
        answer.push_back(info.CategoryIndex);
    }
    TModifyBlock block(*this);
    right_.Clear();
    for (std::unique_ptr<TContentItem>& item : offered)
        right_.Add(std::move(item));
    GetArrangeState().SetAnswer(std::move(answer));
    // Comes after the cloning, since this drops the authored items. The categories and their
    // titles stay, so the indexes in the answer keep their meaning.
    for (const auto& category : categories_)
        category->Data().Clear();
}

// Works on counts alone and gets its randomness from the caller, so a fixed random function gives
// a repeatable result. With counts 3, 0, 2, itemsUsed 4 and minPerCategory 1, one item is drawn
// from category 2, one from category 0, then two more from whichever pools are picked. With
// minPerCategory 3 the first pass already takes all 5, and the second adds nothing.
TArrangePlacementInfoArray TArrangeQuestion::DrawPlacement(const std::vector<int32_t>& itemCounts,
                                                           int32_t itemsUsed,
                                                           int32_t minPerCategory,
                                                           const TRandomFunc& random)
{
    TArrangePlacementInfoArray drawn;
    // Zero takes all items, so the minimum per category has no effect here.
    if (itemsUsed == 0) {
        for (size_t c = 0; c < itemCounts.size(); ++c)
            for (int32_t i = 0; i < itemCounts[c]; ++i)
                drawn.push_back({static_cast<int32_t>(c), i});
    } else {
        std::vector<TPool> pools;
        for (size_t c = 0; c < itemCounts.size(); ++c) {
            // An empty category gets no pool, since nothing can be drawn from it. The pool
            // therefore stores the category index, which can differ from its own position in
            // pools.
            if (itemCounts[c] <= 0)
                continue;
            TPool pool{static_cast<int32_t>(c), TIntegerArray(static_cast<size_t>(itemCounts[c]))};
            std::iota(pool.Items.begin(), pool.Items.end(), 0);
            pools.push_back(std::move(pool));
        }
        // The minimum pass, last pool first; it may take more than itemsUsed in all.
        for (size_t p = pools.size(); p-- > 0;) {
            for (int32_t k = 0; k < minPerCategory && !pools[p].Items.empty(); ++k)
                DrawFrom(pools[p], drawn, random);
            // Going from the last pool to the first, this erase shifts only pools already visited.
            if (pools[p].Items.empty())
                pools.erase(pools.begin() + static_cast<std::ptrdiff_t>(p));
        }
        // Ends early when the items run out: asking for 10 of 5 offers all 5.
        while (static_cast<int64_t>(drawn.size()) < itemsUsed && !pools.empty()) {
            // The choice is uniform over the pools, not over the items left. With pools of 3 and 1
            // items, the single item is drawn next with chance 1/2, each of the three with 1/6.
            const auto at = pools.begin() + DrawListIndex(random, pools.size());
            DrawFrom(*at, drawn, random);
            if (at->Items.empty())
                pools.erase(at);
        }
    }
    if (drawn.empty())
        return drawn;
    // Until here the list still follows the order of the draws, or of the categories when all are
    // taken, which would hint at the answer. Entry i of the result is drawn[q[i]]: q = 2, 0, 1
    // turns A, B, C into C, A, B.
    const TIntegerArray q = MakeRandomPermutation(static_cast<int32_t>(drawn.size()), random);
    TArrangePlacementInfoArray shown;
    shown.reserve(drawn.size());
    for (const int32_t k : q)
        shown.push_back(drawn[static_cast<size_t>(k)]);
    return shown;
}

const TMetaClass& TArrangeQuestion::GetStateClass() const
{
    return TArrangeQuestionState::StaticClass();
}

std::unique_ptr<TQuestion> TArrangeQuestion::Spawn(std::unique_ptr<TQuestion> question,
                                                   ToxAlterantList& alterants)
{
    std::vector<int32_t> itemCounts;
    for (const auto& category : categories_)
        itemCounts.push_back(category->Data().GetCount());
    // The counts come from this object, while the change is made to the question passed in. The
    // alterant joins the list before it is applied and holds the complete draw, so applying it
    // again needs no new random numbers.
    auto alterant = std::make_unique<ToxaltSpawnArrangeQuestion>();
    alterant->SetPlacement(DrawPlacement(itemCounts, itemsUsed_, minItemsPerCategoryUsed_,
                                         [](int32_t n) { return SecureRandomInt(n); }));
    return alterants.Add(std::move(alterant)).Apply(std::move(question));
}

bool TArrangeQuestion::IsStateCompatible(const TQuestionState& state) const
{
    // A state of another class yields null and is refused before its answer is read. A fitting
    // state has one entry per offered item, with values judged against the category count.
    const auto* arrange = dynamic_cast<const TArrangeQuestionState*>(&state);
    return arrange && arrange->GetAnswer().size() == GetArrangeState().GetAnswer().size() &&
           MappingFits(arrange->GetAnswer(), GetCategoryCount(), false);
}

float TArrangeQuestion::Evaluate(const TQuestionState& state) const
{
    // Must precede the static_cast, which does not test the type itself.
    CheckState(state);
    const TIntegerArray& user = static_cast<const TArrangeQuestionState&>(state).GetAnswer();
    const TIntegerArray& right = GetArrangeState().GetAnswer();
    switch (GetEvaluationRule()) {
    case TEvaluationRule::Dichotomic:
        return ToxQuestionHelper::EvaluateMappingDichotomic(right, user);
    case TEvaluationRule::Lax:
        return ToxQuestionHelper::EvaluateMappingLax(right, user);
    }
    // Reached only when the rule matches neither case.
    throw EAssertionFailed("ArrangeQuestion.Evaluate: Unknown evaluation rule.");
}

void TArrangeQuestion::Clear()
{
    TModifyBlock block(*this);
    TPaperQuestion::Clear();
    GetArrangeState().Blank();
    SetItemsUsed(0);
    SetMinItemsPerCategoryUsed(0);
}

void TArrangeQuestion::ClearSourceData()
{
    TPaperQuestion::ClearSourceData();
    for (const auto& category : categories_)
        category->ClearSourceData();
    right_.ClearSourceData();
}

int32_t TArrangeQuestion::ReplaceTextInternal(std::string_view oldText, std::string_view newText)
{
    // The base class takes string views, but the categories and the offered list take std::string,
    // hence one copy of each text for all calls.
    const std::string from(oldText);
    const std::string to(newText);
    int32_t count = TPaperQuestion::ReplaceTextInternal(oldText, newText);
    for (const auto& category : categories_)
        count += category->ReplaceText(from, to);
    return count + right_.ReplaceText(from, to);
}

void TArrangeQuestion::SaveDataInternal(TBagWriter& writer) const
{
    TPaperQuestion::SaveDataInternal(writer);
    writer.WriteFormat(kArrangeQuestionFormat);
    writer.WriteInteger(GetCategoryCount(), "CategoryCount");
    for (size_t i = 0; i < categories_.size(); ++i)
        writer.WriteStorable(*categories_[i], Format("Categories[%zu]", i));
    writer.WriteStorable(right_, "Right");
    writer.WriteInteger(itemsUsed_, "ItemsUsed");
    writer.WriteInteger(minItemsPerCategoryUsed_, "MinItemsPerCategoryUsed");
}

void TArrangeQuestion::LoadDataInternal(TBagReader& reader)
{
    TPaperQuestion::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kArrangeQuestionFormat);
    const int32_t count = reader.ReadInteger();
    if (count < 0)
        throw EReadError(Format("ArrangeQuestion: Invalid category count: %d.", count));
    // Each category is a whole nested bag, so a false count fails as soon as the data ends.
    std::vector<std::unique_ptr<TArrangeCategory>> loaded;
    for (int32_t i = 0; i < count; ++i) {
        auto category = std::make_unique<TArrangeCategory>();
        reader.ReadStorable(*category);
        loaded.push_back(std::move(category));
    }
    TContentPackage right;
    reader.ReadStorable(right);
    const int32_t itemsUsed = reader.ReadInteger();
    // Same check as in the setter, made while the old contents are still in place.
    CheckItemsUsed("ArrangeQuestion", "SetItemsUsed", itemsUsed);
    const int32_t minUsed = reader.ReadInteger();
    CheckItemsUsed("ArrangeQuestion", "SetMinItemsPerCategoryUsed", minUsed);

    // The old categories are released before the swap; they end up in loaded and are destroyed on
    // return. The new ones are registered right after it, or their later edits would go unnoticed.
    for (const auto& category : categories_)
        category->RemoveObserver(*this);
    categories_.swap(loaded);
    for (const auto& category : categories_)
        category->AddObserver(*this);
    right_.Assign(right);
    // Set directly, since both values have passed the setters' checks and Changed follows below.
    itemsUsed_ = itemsUsed;
    minItemsPerCategoryUsed_ = minUsed;
    Changed();
}
