#pragma once
// Archived works: when a task is archived, its header, one record per respondent and one per
// answer slot are frozen into a stored work, and every source question used is kept as a
// stored question, so each spawned question can be re-created from its source and the
// alterants recorded with the answer.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mod/oxelBase/ArchiveHeader.h"
#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelSystem/StoredObjects.h"

class TQuestion;
class TQuestionState;

// One respondent of an archived work.
class ToxArcUser : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(ToxArcUser, TSolidInterfacedObject);

public:
    TSID SID = 0;
    std::string LastName;
    std::string FirstName;
    std::string MiddleName;
    TSID GroupSID = 0;
    std::string GroupName;
    bool Finished = false;
    bool Banned = false;
    uint32_t RegIP = 0;  // first octet in the lowest byte
    uint16_t RegPort = 0;
    TDateTime RegDate = 0;
    uint32_t LastIP = 0;
    uint16_t LastPort = 0;
    TDateTime LastDate = 0;
    TDateTime Deadline = 0;  // 0 when none
    int32_t QuestionOrdinal = 0;
    int32_t Color = -1;  // for the viewers; -1 when none
    std::string Comment;
    int32_t QuestionsTotal = 0;
    int32_t QuestionsDone = 0;
    int32_t WeightTotal = 0;
    int32_t WeightDone = 0;
    float WeightRight = 0;
    std::string Mark;
    // In memory only, set by the viewers and kept when a bag is loaded: the work's ID and
    // header (not owned).
    TID WorkID = 0;
    ToxArcHeader* Header = nullptr;

    std::string GetShortName() const;
    std::string GetFullName() const;

    void SaveData(TBagWriter& writer) const override;
    // The user is unchanged when the bag is refused.
    void LoadData(TBagReader& reader) override;
};

// One answer slot of an archived work.
class ToxArcItem : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(ToxArcItem, TSolidInterfacedObject);

public:
    ToxArcItem();
    ~ToxArcItem() override;
    ToxArcItem(const ToxArcItem&) = delete;
    ToxArcItem& operator=(const ToxArcItem&) = delete;

    TSID SID = 0;           // the respondent
    int32_t Ordinal = 0;    // position of the question in the respondent's session
    int32_t BaseIndex = 0;  // the source question's entry in the header (and its stored question)
    float PartRight = -1;   // -1 when not answered
    int32_t Weight = 0;     // the spawned question's
    std::string Title;      // the spawned question's plain text
    // In memory only: the respondent's index in a joined user list, the work's ID and the
    // respondent (not owned).
    int32_t UserIndex = 0;
    TID WorkID = 0;
    ToxArcUser* User = nullptr;

    // The alterants that turn the source question into the spawned one.
    ToxAlterantList& Alterants() { return *alterants_; }
    const ToxAlterantList& Alterants() const { return *alterants_; }
    // The respondent's answer; null when none.
    TQuestionState* Answer() const { return answer_.get(); }
    // Takes the state (null for none) and frees the previous one.
    void SetAnswer(std::unique_ptr<TQuestionState> state);

    // The spawned question: a clone of the source with the alterants applied.
    std::unique_ptr<TQuestion> CreateSpawnedQuestion(const TQuestion& source) const;

    // Copies through the bag, plus UserIndex, WorkID and User.
    void Assign(const ToxArcItem& source);

    void SaveData(TBagWriter& writer) const override;
    // The item is unchanged when the bag is refused.
    void LoadData(TBagReader& reader) override;

private:
    void Swap(ToxArcItem& other) noexcept;

    std::unique_ptr<ToxAlterantList> alterants_;
    std::unique_ptr<TQuestionState> answer_;
};

// An item with totals over many answers, for the results viewers.
class ToxAggArcItem : public ToxArcItem {
    OX_CLASS(ToxAggArcItem, ToxArcItem);

public:
    TQuestionAggregate Aggregate;
    // The answer the row stands for (not owned).
    ToxArcItem* Representative = nullptr;
};

// The identity of an archived answer across joined works.
struct ToxArcItemKey {
    TID WorkID = 0;
    TSID SID = 0;
    int32_t Ordinal = 0;

    void AssignFromItem(const ToxArcItem& item);
    void Clear() { *this = ToxArcItemKey(); }
    bool Matches(const ToxArcItem& item) const;
    // The first matching item's index, -1 when none.
    int IndexInList(const std::vector<std::unique_ptr<ToxArcItem>>& list) const;
    // The same among items[0..highIndex].
    int IndexInArray(std::span<ToxArcItem* const> items, int highIndex) const;
};

// An archived work ("Работа").
class ToxArcTest : public TStoredObject {
    OX_CLASS(ToxArcTest, TStoredObject);

public:
    ToxArcTest();
    ~ToxArcTest() override;

    ToxArcHeader& Header() { return *header_; }
    const ToxArcHeader& Header() const { return *header_; }
    std::vector<std::unique_ptr<ToxArcUser>> Users;
    std::vector<std::unique_ptr<ToxArcItem>> Items;

protected:
    // The header, users and items go as one compressed inner bag.
    void SaveDataInternal(TBagWriter& writer) const override;
    // Everything is inflated and read before anything here changes; damaged data raises the
    // decompression error and leaves the work as it was.
    void LoadDataInternal(TBagReader& reader) override;

private:
    std::unique_ptr<ToxArcHeader> header_;
};

// One source question kept with an archived work ("Вопрос"); owns and observes it.
class TStoredQuestion : public TStoredObject, private IOnNotify {
    OX_CLASS(TStoredQuestion, TStoredObject);

public:
    TStoredQuestion();
    ~TStoredQuestion() override;

    TQuestion* GetQuestion() const { return question_.get(); }
    // Takes the question, frees the previous one, observes the new one and notifies.
    void SetQuestion(std::unique_ptr<TQuestion> question);

protected:
    // Saving without a question is a programming error.
    void SaveDataInternal(TBagWriter& writer) const override;
    // The question is created by the registry name its bag carries.
    void LoadDataInternal(TBagReader& reader) override;

private:
    void OnNotify(TObject& root) override;

    std::unique_ptr<TQuestion> question_;
};
