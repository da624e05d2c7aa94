#include "mod/oxelResults/ArcContainer.h"

#include <unordered_map>

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/ListUtils.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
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
    std::unordered_map<std::string, std::string> labels;
    for (auto& q : header->QuestionHeaders) {
        auto it = labels.find(q->QuestionClassName);
        if (it == labels.end())
            it =
                labels.emplace(q->QuestionClassName, QuestionTypeLabel(q->QuestionClassName)).first;
        q->TypeLabel = it->second;
    }
    Headers.push_back(std::move(header));
}

void ToxArcContainer::AddUser(std::unique_ptr<ToxArcUser> user)
{
    if (FindUser(user->WorkID, user->SID))
        return;
    user->Header = &GetHeader(user->WorkID);
    Users.push_back(std::move(user));
}

void ToxArcContainer::AddItem(std::unique_ptr<ToxArcItem> item)
{
    item->User = &GetUser(item->WorkID, item->SID);
    Items.push_back(std::move(item));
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
    SortListUnique(Items,
                   [](const std::unique_ptr<ToxArcItem>& a, const std::unique_ptr<ToxArcItem>& b) {
                       return CompareArchivedAnswers(*a, *b);
                   });
}

void ToxArcContainer::AddWork(ToxArcTest& work)
{
    struct TSortAtEnd {
        ToxArcContainer& c;
        ~TSortAtEnd() { c.SortItems(); }
    } sortAtEnd{*this};

    std::unique_ptr<ToxArcHeader> header = work.Header().Clone();
    header->WorkID = work.ID;
    header->WorkTitle = work.Name;
    AddHeader(std::move(header));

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

int ToxArcContainer::RemoveItems(const std::unordered_set<const ToxArcItem*>& items)
{
    const size_t before = Items.size();
    std::erase_if(Items, [&](const std::unique_ptr<ToxArcItem>& item) {
        return items.count(item.get()) != 0;
    });
    return static_cast<int>(before - Items.size());
}

namespace {

bool LoadEntries(ToxArcContainer& container, const TArcSource& source,
                 const std::vector<TArcSource::TEntry>& entries,
                 const std::function<void()>& before, bool& seen)
{
    bool found = false;
    for (const TArcSource::TEntry& e : entries) {
        if (AnsiSameText(e.ClassName, NiceClassName(ToxArcTest::StaticClass()))) {
            found = true;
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
