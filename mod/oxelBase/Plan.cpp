/*
 * Draws a respondent's questions from a test and records for each one its flat index, the
 * alterants that made the copy, its weight and its title. A planner checks the profile, then a
 * builder walks the section tree, asks the runtime support whether a question may be used, and has
 * the planner supply a fresh copy to spawn from. Copies are read back from bags, either a shared
 * set made in advance or the planner's own, and both are tied to the test's version. The total
 * weight is worked out last, once every item is in the plan.
 */
#include "mod/oxelBase/Plan.h"

#include <limits>

#include "mod/oxelBase/LabelExpressions.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/TestProfiles.h"
#include "tech/bag/Bag.h"
#include "tech/core/ListUtils.h"
#include "tech/core/Threads.h"
#include "tech/crypt/SecureRandom.h"

// Fills one plan for one planner and is used for a single Run. perSection_ is initialised from
// profile_, so profile_ must stay declared before it.
class ToxPlan::TBuilder {
public:
    TBuilder(ToxPlan& plan, ToxPlanner& planner)
        : plan_(plan), planner_(planner), root_(planner.test_.GetSection()),
          profile_(planner.profile_), testID_(planner.testID_),
          perSection_(profile_.GetConfiguration().GetQuestionsPerSection())
    {}

    void Run()
    {
        // Zero or a negative number per section means no drawing: each available question is
        // taken, in flat order.
        if (perSection_ <= 0) {
            const int count = root_.GetFlatQuestionCount();
            for (int i = 0; i < count; ++i) {
                const TQuestion& question = root_.GetFlatQuestions(i);
                if (ToxRuntimeSupport::IsQuestionAvailable(question, profile_))
                    AddItem(question, i);
            }
        } else {
            Draw(root_, 0);
        }
        // Shuffling moves whole items, and each carries its own FlatIndex, so the link to the
        // source question survives the new order.
        if (profile_.GetConfiguration().ShuffleQuestions)
            ShuffleList(plan_.items_, SecureRandomInt);
    }

private:
    void AddItem(const TQuestion& question, int flatIndex)
    {
        auto item = std::make_unique<ToxPlanItem>();
        item->FlatIndex = flatIndex;
        try {
            // The spawned copy is built before Apply runs, so the alterants of spawning enter the
            // list ahead of those of the modifiers. A replay has to follow the same order.
            std::unique_ptr<TQuestion> spawned = profile_.GetModifierList().Apply(
                question.SpawnCopy(planner_.CopyOf(question, flatIndex), *item->Alterants),
                *item->Alterants);
            // Title and weight are taken from the copy after the modifiers, not from the source
            // question, and the copy is dropped at the end of the block.
            item->Title = spawned->GetText();
            item->Weight = spawned->GetPoints();
        } catch (const Exception& e) {
            // The message is wrapped with the question's code, so that the failing question can be
            // found. The item has not been added to the plan at this point.
            throw Exception(
                ToxRuntimeSupport::FormatTestErrorMessage(e.Message(), testID_, question.GetTag()));
        }
        plan_.items_.push_back(std::move(item));
    }

    // Draws from the section's own questions, then from each child in order. flatBase is the
    // flat index of the section's first own question.
    void Draw(const ToxSection& section, int flatBase)
    {
        CheckStackDepth();
        const int own = section.GetQuestionCount();
        // Holds indexes within this section, not flat ones. Questions that are not available never
        // enter it, so they don't use up the section's quota.
        std::vector<int> candidates;
        for (int i = 0; i < own; ++i)
            if (ToxRuntimeSupport::IsQuestionAvailable(section.GetQuestions(i), profile_))
                candidates.push_back(i);
        // Draws without repetition, and a section with too few candidates gives all it has. With a
        // quota of 2 and candidates 0, 2, 3, a k of 1 picks 2 and leaves 0, 3 for the second draw.
        for (int drawn = 0; drawn < perSection_ && !candidates.empty(); ++drawn) {
            const auto k =
                static_cast<size_t>(SecureRandomInt(static_cast<int32_t>(candidates.size())));
            const int chosen = candidates[k];
            candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(k));
            AddItem(section.GetQuestions(chosen), flatBase + chosen);
        }
        // Children follow the section's own questions in the flat order. With flatBase 0, 3 own
        // questions and a first child holding 2 in its whole subtree, the children start at 3 and
        // 5.
        int childBase = flatBase + own;
        for (int i = 0; i < section.GetSectionCount(); ++i) {
            const ToxSection& child = section.GetSections(i);
            Draw(child, childBase);
            // Advances by the child's whole subtree, whatever number was drawn from it.
            childBase += child.GetFlatQuestionCount();
        }
    }

    ToxPlan& plan_;
    ToxPlanner& planner_;
    const ToxSection& root_;
    const ToxTestProfile& profile_;
    const TID testID_;
    const int32_t perSection_;
};

std::unique_ptr<ToxPlan> ToxPlan::Generate(const ToxTest& test, const ToxTestProfile& profile,
                                           TID testID)
{
    // A planner made for one plan, without shared copies, so the bags it writes are dropped on
    // return.
    return ToxPlanner(test, profile, testID).Generate();
}

const ToxPlanItem& ToxPlan::GetItems(int index) const
{
    OX_ASSERT(index >= 0 && index < GetItemCount());
    return *items_[static_cast<size_t>(index)];
}

// ---- ToxPlanner

ToxPlanner::ToxPlanner(const ToxTest& test, const ToxTestProfile& profile, TID testID,
                       const ToxQuestionCopies* copies)
    : test_(test), profile_(profile), testID_(testID), copies_(copies)
{}

ToxPlanner::~ToxPlanner() = default;

std::unique_ptr<ToxPlan> ToxPlanner::Generate()
{
    // A broken label filter would otherwise fail on every question alike.
    profile_.Check();
    auto plan = std::make_unique<ToxPlan>();
    ToxPlan::TBuilder(*plan, *this).Run();
    // Reached when the filter or the disabled flags leave nothing to draw.
    if (plan->items_.empty())
        throw Exception(ToxRuntimeSupport::GetNoAvailableQuestionsMessage());
    int64_t total = 0;
    // Summed in 64 bits, so that two weights of 2000000000 give 4000000000 and meet the limit
    // below instead of wrapping.
    for (const auto& item : plan->items_)
        total += item->Weight;
    OX_ASSERT(total > 0);
    if (total > std::numeric_limits<int32_t>::max())
        throw Exception(
            Format("Total question weight is too big (%lld).", static_cast<long long>(total)));
    plan->totalWeight_ = total;
    return plan;
}

namespace {

// A question of the class read from its bag. The bag is only read: several threads may read
// the same one at once.
std::unique_ptr<TQuestion> ReadCopy(const std::string& bag, const TMetaClass& questionClass)
{
    std::unique_ptr<TQuestion> copy = CastObject<TQuestion>(questionClass.CreateInstance());
    // The stream takes a non-const pointer, hence the cast; it lies over the bag's own bytes, so
    // the bag must outlive the reading.
    TFixedMemoryStream stream(const_cast<char*>(bag.data()), static_cast<int32_t>(bag.size()));
    ReadObjectFromStream(stream, static_cast<int32_t>(bag.size()), *copy);
    return copy;
}

}  // namespace

std::unique_ptr<TQuestion> ToxPlanner::CopyOf(const TQuestion& question, int flatIndex)
{
    // Shared copies serve only while their version equals the test's. If they were made at version
    // 7 and the test is now at 8, the planner falls back to its own bags.
    if (copies_ && copies_->TestVersion() == test_.GetVersion())
        return copies_->CopyOf(flatIndex);
    // Bags of an earlier version are dropped together, since flat indexes may have shifted as well
    // as the contents.
    if (test_.GetVersion() != testVersion_) {
        bags_.clear();
        testVersion_ = test_.GetVersion();
    }
    // Sized once per version with empty strings. An empty string marks a question not yet written,
    // so a bag is made only for questions that get copied.
    if (bags_.empty())
        bags_.resize(static_cast<size_t>(test_.GetSection().GetFlatQuestionCount()));
    std::string& bag = bags_.at(static_cast<size_t>(flatIndex));
    // The pocket is never read back.
    if (bag.empty())
        bag = WriteObjectToString(question, pfNoPocket);
    return ReadCopy(bag, question.ClassType());
}

// ---- ToxQuestionCopies

ToxQuestionCopies::ToxQuestionCopies(const ToxTest& test) : testVersion_(test.GetVersion())
{
    // Both vectors are filled in the same flat order, so one index finds a question's bag and its
    // class.
    const ToxSection& root = test.GetSection();
    const int count = root.GetFlatQuestionCount();
    bags_.reserve(static_cast<size_t>(count));
    classes_.reserve(static_cast<size_t>(count));
    // The pocket is never read back.
    for (int i = 0; i < count; ++i) {
        const TQuestion& question = root.GetFlatQuestions(i);
        bags_.push_back(WriteObjectToString(question, pfNoPocket));
        classes_.push_back(&question.ClassType());
    }
}

std::unique_ptr<TQuestion> ToxQuestionCopies::CopyOf(int flatIndex) const
{
    if (flatIndex < 0 || static_cast<size_t>(flatIndex) >= bags_.size())
        throw CreateBadArgumentException();
    // The test itself is not touched: its flat list is built on first use.
    return ReadCopy(bags_[static_cast<size_t>(flatIndex)],
                    *classes_[static_cast<size_t>(flatIndex)]);
}

// ---- ToxRuntimeSupport

bool ToxRuntimeSupport::IsQuestionAvailable(const TQuestion& question,
                                            const ToxTestProfile& profile)
{
    // A disabled question is refused before the filter is looked at, and with the filter off the
    // label expression is not evaluated.
    if (question.GetDisabled())
        return false;
    const ToxWorkConfiguration& configuration = profile.GetConfiguration();
    if (!configuration.UseLabelExpression)
        return true;
    return configuration.LabelExpression.Matches(TQuestionLabelProvider(question));
}

std::string ToxRuntimeSupport::FormatTestErrorMessage(const std::string& message, TID testID,
                                                      int64_t questionTag)
{
    return Format("Обнаружена ошибка в тесте: \"%s\". Код ошибочного вопроса: %s.", message.c_str(),
                  FormatQuestionCode(questionTag, testID).c_str());
}

std::string ToxRuntimeSupport::GetNoAvailableQuestionsMessage()
{
    return "Тест не содержит доступных для использования вопросов.";
}
