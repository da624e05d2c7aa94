#pragma once
// The archived works a results viewer analyses, joined in memory: one header per work, the
// respondents and every answer slot, linked by keys the loader sets (work ID, SID, ordinal)
// and by pointers (an answer to its respondent, a respondent to its work header), so the
// reports read a field through the links without searching.

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "mod/oxelBase/Archives.h"

// The places of the texts the reports compare most among all texts of their kind in the
// container: equal texts have equal ranks, and ranks order as the texts compare.
struct TArcUserKeys {
    int FullName = 0, GroupName = 0, LastName = 0, FirstName = 0, MiddleName = 0, Mark = 0;
};
struct TArcHeaderKeys {
    int TestName = 0, WorkTitle = 0;
    std::vector<int> Sections;    // full names, by section index
    std::vector<int> TypeLabels;  // by question index
};

class ToxArcContainer {
public:
    std::vector<std::unique_ptr<ToxArcHeader>> Headers;
    std::vector<std::unique_ptr<ToxArcUser>> Users;
    // Sorted by CompareArchivedAnswers after every work added, without duplicates.
    std::vector<std::unique_ptr<ToxArcItem>> Items;
    // By user index (an answer's UserIndex) and by header index.
    std::vector<TArcUserKeys> UserKeys;
    std::vector<TArcHeaderKeys> HeaderKeys;
    // The keys of an answer's respondent and work; null for an answer from elsewhere.
    const TArcUserKeys* UserKeysOf(const ToxArcItem& item) const;
    const TArcHeaderKeys* HeaderKeysOf(const ToxArcItem& item) const;

    // Each takes ownership in every case. A header whose work is present, or a respondent
    // present already, is dropped; a respondent without its work's header raises "Header %d
    // not found.", an answer without its respondent "User %d.%d not found.".
    void AddHeader(std::unique_ptr<ToxArcHeader> header);
    void AddUser(std::unique_ptr<ToxArcUser> user);
    void AddItem(std::unique_ptr<ToxArcItem> item);

    ToxArcHeader& GetHeader(TID workID) const;
    ToxArcUser& GetUser(TID workID, TSID sid) const;
    ToxArcHeader* FindHeader(TID workID) const;
    ToxArcUser* FindUser(TID workID, TSID sid) const;
    int IndexOfHeader(TID workID) const;
    int IndexOfUser(TID workID, TSID sid) const;
    bool IsEmpty() const { return Items.empty(); }

    // Moves the work's header (a copy named after the stored work), respondents and answers
    // in; the work is left without respondents and answers. Whatever was moved before a
    // failure stays, sorted.
    void AddWork(ToxArcTest& work);
    // Removes (frees) these answers; returns how many were in Items.
    int RemoveItems(const std::unordered_set<const ToxArcItem*>& items);

private:
    void SortItems();
    void RankTexts();

    std::vector<int> userHeader_;  // header index by user index
    bool ranked_ = false;          // the ranks cover every respondent
};

// By work ID, then SID, then ordinal.
int CompareArchivedAnswers(const ToxArcItem& a, const ToxArcItem& b);

// The question kind's label for a registry class name: the "TypeLabel" of its question
// category, or "<неизвестный> (%s)" for a class the registry does not know.
std::string QuestionTypeLabel(const std::string& questionClassName);

class TQuestion;

// What the viewer reads from the server: a stored work by ID, a folder's children, and the
// source question kept with a work under its index (null when there is none).
struct TArcSource {
    struct TEntry {
        TID ID = 0;
        std::string ClassName;  // registry name
    };
    std::function<std::unique_ptr<ToxArcTest>(TID id)> ReadWork;
    std::function<std::vector<TEntry>(TID folderID)> ListFolder;
    std::function<std::unique_ptr<TQuestion>(TID workID, int32_t baseIndex)> ReadQuestion;
};

// Loads every work among entries and, depth first, below their folders ("oxArcTest" and any
// class of the category "catDirectory"; others are skipped). before runs once, ahead of the
// first work. True when at least one work was met.
bool LoadArchivedWorks(ToxArcContainer& container, const TArcSource& source,
                       const std::vector<TArcSource::TEntry>& entries,
                       const std::function<void()>& before = {});
