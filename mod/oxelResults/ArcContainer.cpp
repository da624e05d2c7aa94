/*
 * Joins archived works into linked lists of headers, respondents and answers. A work passes
 * through AddWork, which adds its header first, then the respondents, then the answers, because
 * each step looks up what the previous one stored and raises when it is absent. UserKeys and
 * HeaderKeys run parallel to Users and Headers, and RankTexts fills them with integer ranks that
 * stand in for text comparisons. LoadArchivedWorks walks entries and folders recursively and hands
 * every work it reads to AddWork.
 */
#include "mod/oxelResults/ArcContainer.h"

#include <unordered_map>

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/ListUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/core/TextSortKeys.h"
#include "tech/core/Utf8.h"

int CompareArchivedAnswers(const ToxArcItem& a, const ToxArcItem& b)
{
    int c = CompareInt64(a.WorkID, b.WorkID);
    if (c == 0)
        c = CompareInt64(a.SID, b.SID);
    return c != 0 ? c : CompareIntegers(a.Ordinal, b.Ordinal);
}

std::string QuestionTypeLabel(const std::string& questionClassName)
{
    const TClassDescriptor* descriptor = ClassRegistry().GetClass(questionClassName);
    if (!descriptor)
        return Format("<неизвестный> (%s)", questionClassName.c_str());
    return descriptor->FindCategory("catQuestion").FindProperty("TypeLabel").Value;
}

void ToxArcContainer::AddHeader(std::unique_ptr<ToxArcHeader> header)
{
    if (FindHeader(header->WorkID))
        return;
    // Works tend to repeat a few question classes, so each distinct class name is looked up in the
    // registry once per header.
    std::unordered_map<std::string, std::string> labels;
    for (auto& q : header->QuestionHeaders) {
        auto it = labels.find(q->QuestionClassName);
        if (it == labels.end())
            it =
                labels.emplace(q->QuestionClassName, QuestionTypeLabel(q->QuestionClassName)).first;
        q->TypeLabel = it->second;
    }
    // The key vectors get their final size here because RankTexts writes through pointers to their
    // elements and never resizes them.
    TArcHeaderKeys keys;
    keys.Sections.resize(header->SectionHeaders.size());
    keys.TypeLabels.resize(header->QuestionHeaders.size());
    Headers.push_back(std::move(header));
    HeaderKeys.push_back(std::move(keys));
    RankTexts();
}

void ToxArcContainer::AddUser(std::unique_ptr<ToxArcUser> user)
{
    if (FindUser(user->WorkID, user->SID))
        return;
    // May be -1 for a missing work, but GetHeader on the next line then raises before anything is
    // stored, so userHeader_ never receives a -1.
    const int header = IndexOfHeader(user->WorkID);
    user->Header = &GetHeader(user->WorkID);
    Users.push_back(std::move(user));
    UserKeys.emplace_back();
    userHeader_.push_back(header);
    // The new respondent's keys are still zeros. Until RankTexts runs again, UserKeysOf returns
    // null instead of handing out ranks that would compare as equal.
    ranked_ = false;
}

void ToxArcContainer::AddItem(std::unique_ptr<ToxArcItem> item)
{
    // The position stays valid because RemoveItems erases answers but leaves Users alone. The
    // answer is only appended here; AddWork restores the order of Items when it ends.
    const int index = IndexOfUser(item->WorkID, item->SID);
    item->User = &GetUser(item->WorkID, item->SID);
    item->UserIndex = index;
    Items.push_back(std::move(item));
}

namespace {

// Gives each slot the rank of its text among all of them.
void AssignRanks(std::vector<std::pair<std::u32string, int*>>& slots)
{
    // Sorting brings equal texts together, so one pass can number them: keys a, b, b, c get ranks
    // 0, 1, 1, 2. The rank rises only where the text changes, which keeps equal texts equal when
    // just the ranks are compared.
    std::sort(slots.begin(), slots.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    int rank = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        if (i > 0 && slots[i].first != slots[i - 1].first)
            ++rank;
        *slots[i].second = rank;
    }
}

}  // namespace

// Recomputes all ranks from scratch, since one new text can shift the rank of any text sorting
// after it. Each slot pairs a sort key with the address of the integer to fill, so UserKeys and
// HeaderKeys must not grow while the lists are in use.
void ToxArcContainer::RankTexts()
{
    std::vector<std::pair<std::u32string, int*>> full, group, last, first, middle, mark;
    for (size_t i = 0; i < Users.size(); ++i) {
        const ToxArcUser& u = *Users[i];
        TArcUserKeys& k = UserKeys[i];
        full.emplace_back(AnsiTextSortKey(u.GetFullName()), &k.FullName);
        group.emplace_back(AnsiTextSortKey(u.GroupName), &k.GroupName);
        last.emplace_back(AnsiTextSortKey(u.LastName), &k.LastName);
        first.emplace_back(AnsiTextSortKey(u.FirstName), &k.FirstName);
        middle.emplace_back(AnsiTextSortKey(u.MiddleName), &k.MiddleName);
        mark.emplace_back(AnsiTextSortKey(u.Mark), &k.Mark);
    }
    for (auto* list : {&full, &group, &last, &first, &middle, &mark})
        AssignRanks(*list);
    std::vector<std::pair<std::u32string, int*>> tests, titles, sections, labels;
    for (size_t i = 0; i < Headers.size(); ++i) {
        const ToxArcHeader& h = *Headers[i];
        TArcHeaderKeys& k = HeaderKeys[i];
        tests.emplace_back(AnsiTextSortKey(h.TestName), &k.TestName);
        titles.emplace_back(AnsiTextSortKey(h.WorkTitle), &k.WorkTitle);
        // Sections of all works go into one list, as do the question labels below, so ranks stay
        // comparable between answers of different works.
        for (size_t s = 0; s < h.SectionHeaders.size(); ++s)
            sections.emplace_back(AnsiTextSortKey(h.GetSectionFullName(static_cast<int>(s))),
                                  &k.Sections[s]);
        for (size_t q = 0; q < h.QuestionHeaders.size(); ++q)
            labels.emplace_back(AnsiTextSortKey(h.QuestionHeaders[q]->TypeLabel), &k.TypeLabels[q]);
    }
    for (auto* list : {&tests, &titles, &sections, &labels})
        AssignRanks(*list);
    ranked_ = true;
}

const TArcUserKeys* ToxArcContainer::UserKeysOf(const ToxArcItem& item) const
{
    if (!ranked_)
        return nullptr;
    // An answer of another container may carry an index that is in range here, so the slot must
    // also hold the very respondent the answer points to.
    const auto i = static_cast<size_t>(item.UserIndex);
    if (item.UserIndex < 0 || i >= Users.size() || Users[i].get() != item.User)
        return nullptr;
    return &UserKeys[i];
}

// Does not test ranked_: AddHeader ranks again at once, and adding respondents changes no header
// text, so header ranks stay valid while respondent ranks are stale.
const TArcHeaderKeys* ToxArcContainer::HeaderKeysOf(const ToxArcItem& item) const
{
    const auto i = static_cast<size_t>(item.UserIndex);
    if (item.UserIndex < 0 || i >= Users.size() || Users[i].get() != item.User)
        return nullptr;
    return &HeaderKeys[static_cast<size_t>(userHeader_[i])];
}

int ToxArcContainer::IndexOfHeader(TID workID) const
{
    for (size_t i = 0; i < Headers.size(); ++i)
        if (Headers[i]->WorkID == workID)
            return static_cast<int>(i);
    return -1;
}

int ToxArcContainer::IndexOfUser(TID workID, TSID sid) const
{
    // Respondents arrive work by work: searching from the end meets the current work first.
    for (size_t i = Users.size(); i-- > 0;)
        if (Users[i]->WorkID == workID && Users[i]->SID == sid)
            return static_cast<int>(i);
    return -1;
}

ToxArcHeader* ToxArcContainer::FindHeader(TID workID) const
{
    const int i = IndexOfHeader(workID);
    return i < 0 ? nullptr : Headers[static_cast<size_t>(i)].get();
}

ToxArcUser* ToxArcContainer::FindUser(TID workID, TSID sid) const
{
    const int i = IndexOfUser(workID, sid);
    return i < 0 ? nullptr : Users[static_cast<size_t>(i)].get();
}

ToxArcHeader& ToxArcContainer::GetHeader(TID workID) const
{
    ToxArcHeader* h = FindHeader(workID);
    if (!h)
        throw Exception(Format("Header %lld not found.", static_cast<long long>(workID)));
    return *h;
}

ToxArcUser& ToxArcContainer::GetUser(TID workID, TSID sid) const
{
    ToxArcUser* u = FindUser(workID, sid);
    if (!u)
        throw Exception(Format("User %lld.%lld not found.", static_cast<long long>(workID),
                               static_cast<long long>(sid)));
    return *u;
}

void ToxArcContainer::SortItems()
{
    // Answers with the same work ID, SID and ordinal compare as equal and so count as duplicates.
    // This is what removes the repeats when a work is added a second time.
    SortListUnique(Items,
                   [](const std::unique_ptr<ToxArcItem>& a, const std::unique_ptr<ToxArcItem>& b) {
                       return CompareArchivedAnswers(*a, *b);
                   });
}

void ToxArcContainer::AddWork(ToxArcTest& work)
{
    // The destructor runs on normal return and on an exception alike, so answers moved in before a
    // failure are still sorted and every respondent stored so far gets ranks.
    struct TSortAtEnd {
        ToxArcContainer& c;
        ~TSortAtEnd()
        {
            c.SortItems();
            c.RankTexts();
        }
    } sortAtEnd{*this};

    // A clone is stored, so the work keeps its own header. If the work is already present the
    // clone is dropped, and the respondents and answers below attach to the header and respondents
    // stored earlier.
    std::unique_ptr<ToxArcHeader> header = work.Header().Clone();
    header->WorkID = work.ID;
    header->WorkTitle = work.Name;
    AddHeader(std::move(header));

    // Moved to a local list first: if AddUser raises, the respondents not yet reached are freed
    // with that list.
    auto users = std::move(work.Users);
    work.Users.clear();
    for (auto& user : users) {
        user->WorkID = work.ID;
        AddUser(std::move(user));
    }
    auto items = std::move(work.Items);
    work.Items.clear();
    for (auto& item : items) {
        item->WorkID = work.ID;
        AddItem(std::move(item));
    }
}

// Matches by address only and keeps the order of the remaining answers, so no new sort is needed.
// Pointers in the set to removed answers dangle afterwards. Respondents and headers stay even when
// their last answer goes.
int ToxArcContainer::RemoveItems(const std::unordered_set<const ToxArcItem*>& items)
{
    const size_t before = Items.size();
    std::erase_if(Items, [&](const std::unique_ptr<ToxArcItem>& item) {
        return items.count(item.get()) != 0;
    });
    return static_cast<int>(before - Items.size());
}

namespace {

// found reports on this list and the folders below it, while seen is shared by the whole recursion
// so that before runs a single time.
bool LoadEntries(ToxArcContainer& container, const TArcSource& source,
                 const std::vector<TArcSource::TEntry>& entries,
                 const std::function<void()>& before, bool& seen)
{
    bool found = false;
    for (const TArcSource::TEntry& e : entries) {
        if (AnsiSameText(e.ClassName, NiceClassName(ToxArcTest::StaticClass()))) {
            found = true;
            // The work is read ahead of the before callback, so if reading the first work raises,
            // before has not run and the container is unchanged.
            std::unique_ptr<ToxArcTest> work = source.ReadWork(e.ID);
            if (!seen) {
                seen = true;
                if (before)
                    before();
            }
            container.AddWork(*work);
            continue;
        }
        const TClassDescriptor* d = ClassRegistry().GetClass(e.ClassName);
        // The recursive call stands left of the ||, because with found first a work already met
        // would short-circuit the expression and leave the remaining folders unloaded.
        if (d && d->LookupCategory("catDirectory"))
            found = LoadEntries(container, source, source.ListFolder(e.ID), before, seen) || found;
    }
    return found;
}

}  // namespace

bool LoadArchivedWorks(ToxArcContainer& container, const TArcSource& source,
                       const std::vector<TArcSource::TEntry>& entries,
                       const std::function<void()>& before)
{
    bool seen = false;
    return LoadEntries(container, source, entries, before, seen);
}
