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

class ToxArcContainer {
public:
    std::vector<std::unique_ptr<ToxArcHeader>> Headers;
    std::vector<std::unique_ptr<ToxArcUser>> Users;
    // Sorted by CompareArchivedAnswers after every work added, without duplicates.
    std::vector<std::unique_ptr<ToxArcItem>> Items;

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
