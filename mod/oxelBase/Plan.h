#pragma once
// Plans: the questions one respondent gets when taking a test under a profile, in the order
// given, each as the flat index of its source question with the alterants that made the
// respondent's copy, the copy's weight and its title. The spawned copies themselves are not
// kept: replaying an item's alterants on its source question rebuilds the copy.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelSystem/Identifiers.h"

class TMetaClass;
class TQuestion;
class ToxTest;
class ToxTestProfile;

struct ToxPlanItem {
    int32_t FlatIndex = 0;  // in the test's root section
    std::unique_ptr<ToxAlterantList> Alterants = std::make_unique<ToxAlterantList>();
    int32_t Weight = 0;  // of the copy, after every modifier
    std::string Title;   // the copy's plain text
};

class ToxPlan {
public:
    ToxPlan() = default;
    ToxPlan(const ToxPlan&) = delete;
    ToxPlan& operator=(const ToxPlan&) = delete;

    // Draws a respondent's plan from test under profile; testID only names questions in error
    // messages. Raises when no question is available, when a question cannot be spawned
    // (naming its code), when the profile cannot run, or when the total weight exceeds 2^31-1.
    static std::unique_ptr<ToxPlan> Generate(const ToxTest& test, const ToxTestProfile& profile,
                                             TID testID);

    int GetItemCount() const { return static_cast<int>(items_.size()); }
    const ToxPlanItem& GetItems(int index) const;
    int64_t GetTotalWeight() const { return totalWeight_; }

private:
    friend class ToxPlanner;
    class TBuilder;

    std::vector<std::unique_ptr<ToxPlanItem>> items_;
    int64_t totalWeight_ = 0;
};

// Copies of every question of a test, each read back from the question's bag written once: a
// clone writes the bag anew for each copy. Made for the test as it is; a changed test needs new
// copies. CopyOf may run on several threads at once.
class ToxQuestionCopies {
public:
    explicit ToxQuestionCopies(const ToxTest& test);
    ToxQuestionCopies(const ToxQuestionCopies&) = delete;
    ToxQuestionCopies& operator=(const ToxQuestionCopies&) = delete;

    // The test's version the bags were written from.
    uint64_t TestVersion() const { return testVersion_; }
    // A copy of the question at flatIndex of the test's root section; a bad index raises
    // "Неверный параметр.".
    std::unique_ptr<TQuestion> CopyOf(int flatIndex) const;

private:
    const uint64_t testVersion_;
    std::vector<std::string> bags_;  // by flat index
    std::vector<const TMetaClass*> classes_;
};

// Draws the plans of many respondents of one test under one profile, as the test program does
// when its students register. It keeps the bag of every source question it has copied, so a
// later respondent's copy is only read back; the bags are dropped when the test changes.
class ToxPlanner {
public:
    // test, profile and copies (may be null: the planner keeps bags of its own) are not owned
    // and must outlive the planner; copies are used while the test keeps their version.
    ToxPlanner(const ToxTest& test, const ToxTestProfile& profile, TID testID,
               const ToxQuestionCopies* copies = nullptr);
    ~ToxPlanner();
    ToxPlanner(const ToxPlanner&) = delete;
    ToxPlanner& operator=(const ToxPlanner&) = delete;

    // As ToxPlan::Generate.
    std::unique_ptr<ToxPlan> Generate();

private:
    friend class ToxPlan;

    // A copy of the question at flatIndex, made from its kept bag.
    std::unique_ptr<TQuestion> CopyOf(const TQuestion& question, int flatIndex);

    const ToxTest& test_;
    const ToxTestProfile& profile_;
    const TID testID_;
    const ToxQuestionCopies* copies_;
    uint64_t testVersion_ = 0;
    std::vector<std::string> bags_;  // by flat index; empty until first copied
};

class ToxRuntimeSupport {
public:
    ToxRuntimeSupport() = delete;

    // Enabled, and matching the profile's label filter when that is on.
    static bool IsQuestionAvailable(const TQuestion& question, const ToxTestProfile& profile);
    // "Обнаружена ошибка в тесте: ..." with the message and the question's code.
    static std::string FormatTestErrorMessage(const std::string& message, TID testID,
                                              int64_t questionTag);
    static std::string GetNoAvailableQuestionsMessage();
};
