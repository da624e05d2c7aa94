/*
 * Keeps an ordered list of tests with an enabled flag each, and reads and writes both that list
 * and the lighter descriptors of it. A change of an item travels through the observer link to the
 * collection, which reports it as its own change; descriptors notify nobody. Loading follows one
 * pattern throughout: read everything into locals, then replace the members, so a failed read
 * leaves the object as it was. Fields are read back by position, so each load must follow the
 * order of its save.
 */
#include "mod/oxelBase/Repository.h"

#include <algorithm>

#include "mod/oxelBase/BagCount.h"
#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

OX_REGISTER_CLASS(TRepository);

namespace {

// Each number is written ahead of its object's data, and loading refuses a higher one. Every kind
// of object has its own, so one layout can change without the others.
constexpr uint16_t kItemFormat = 1;
constexpr uint16_t kRepositoryFormat = 1;
constexpr uint16_t kItemDescriptorFormat = 1;
constexpr uint16_t kDescriptorFormat = 1;
constexpr uint16_t kDescriptorListFormat = 1;

// Builds the list apart from the caller's members; if a read throws, the items read so far are
// freed and the caller's list is untouched. No room is reserved from count, so memory grows with
// the items really read.
template <class T>
std::vector<std::unique_ptr<T>> ReadList(TBagReader& reader, int32_t count)
{
    std::vector<std::unique_ptr<T>> list;
    for (int32_t i = 0; i < count; ++i) {
        auto item = std::make_unique<T>();
        reader.ReadStorable(*item);
        list.push_back(std::move(item));
    }
    return list;
}

}  // namespace

// ---- TRepositoryItem

void TRepositoryItem::SetTestID(TID id)
{
    // Without this test, setting the same value again would also mark the owning collection as
    // changed.
    if (id == testID_)
        return;
    testID_ = id;
    Changed();
}

void TRepositoryItem::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    Changed();
}

void TRepositoryItem::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kItemFormat);
    writer.WriteID(testID_, "TestID");
    writer.WriteBoolean(enabled_, "Enabled");
}

void TRepositoryItem::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kItemFormat);
    // Both values are read before either is stored, so a failing second read cannot leave a new ID
    // with the old flag.
    const TID testID = reader.ReadID();
    const bool enabled = reader.ReadBoolean();
    testID_ = testID;
    enabled_ = enabled;
    // One call covers both fields; going through the setters could notify twice, or not at all
    // when the values are equal.
    Changed();
}

// ---- TRepository

TRepository::~TRepository()
{
    // The items are freed only after this body, when the members are destroyed; by then none of
    // them refers to this collection any more.
    for (const auto& item : items_)
        item->RemoveObserver(*this);
}

TRepositoryItem& TRepository::AddItem(std::unique_ptr<TRepositoryItem> item)
{
    OX_ASSERT(item != nullptr);
    items_.push_back(std::move(item));
    TRepositoryItem& added = *items_.back();
    // Observing starts once the list owns the item, so an item whose push failed is freed without
    // ever having been linked.
    added.AddObserver(*this);
    Changed();
    return added;
}

// The method is const but the item is not: a caller may change it, and the collection hears of it
// through OnNotify.
TRepositoryItem& TRepository::GetItems(int index) const
{
    OX_ASSERT(index >= 0 && index < GetItemCount());
    return *items_[static_cast<size_t>(index)];
}

void TRepository::DeleteItem(int index)
{
    OX_ASSERT(index >= 0 && index < GetItemCount());
    // The link must be undone while the item still exists, because the erase below frees it.
    // References obtained from AddItem or GetItems end there.
    const auto it = items_.begin() + index;
    (*it)->RemoveObserver(*this);
    items_.erase(it);
    Changed();
}

void TRepository::MoveItem(int curIndex, int newIndex)
{
    OX_ASSERT(curIndex >= 0 && curIndex < GetItemCount());
    OX_ASSERT(newIndex >= 0 && newIndex < GetItemCount());
    if (curIndex == newIndex)
        return;
    const auto from = items_.begin() + curIndex;
    const auto to = items_.begin() + newIndex;
    // The rotation covers just the span between the two places. With A B C D, moving 0 to 2 gives
    // B C A D, and moving 3 to 1 gives A D B C.
    if (curIndex < newIndex)
        std::rotate(from, from + 1, to + 1);
    else
        std::rotate(to, from, from + 1);
    Changed();
}

int TRepository::GetItemIndexByTestID(TID testID) const
{
    // AddItem does not refuse a second item for the same test. The one with the lowest index wins
    // here, so the flag of a later duplicate does not affect IsTestEnabled.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->GetTestID() == testID)
            return static_cast<int>(i);
    return -1;
}

bool TRepository::IsTestEnabled(TID testID) const
{
    const int index = GetItemIndexByTestID(testID);
    // The index test comes first because GetItems asserts on -1; an absent test counts as not
    // enabled.
    return index >= 0 && GetItems(index).GetEnabled();
}

void TRepository::OnNotify(TObject& /*root*/)
{
    Changed();
}

void TRepository::SaveDataInternal(TBagWriter& writer) const
{
    // The inherited part goes first, and LoadDataInternal reads it first as well.
    TStoredObject::SaveDataInternal(writer);
    writer.WriteFormat(kRepositoryFormat);
    writer.WriteInteger(GetItemCount(), "ItemCount");
    for (size_t i = 0; i < items_.size(); ++i)
        writer.WriteStorable(*items_[i], Format("Items[%zu]", i));
}

void TRepository::LoadDataInternal(TBagReader& reader)
{
    TStoredObject::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kRepositoryFormat);
    const int32_t count = ReadListCount(reader, "Repository", "item");
    // The new items are not observed yet, so their own notifications while loading do not reach
    // the collection.
    std::vector<std::unique_ptr<TRepositoryItem>> read = ReadList<TRepositoryItem>(reader, count);
    for (const auto& item : items_)
        item->RemoveObserver(*this);
    // From here on the local list holds the old items, already unlinked, and frees them on return.
    items_.swap(read);
    for (const auto& item : items_)
        item->AddObserver(*this);
    Changed();
}

// ---- TRepositoryItemDescriptor

void TRepositoryItemDescriptor::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kItemDescriptorFormat);
    writer.WriteID(TestID, "TestID");
    writer.WriteString(TestName, "TestName");
}

void TRepositoryItemDescriptor::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kItemDescriptorFormat);
    const TID testID = reader.ReadID();
    std::string testName = reader.ReadString();
    // Nothing is stored until both reads have succeeded.
    TestID = testID;
    TestName = std::move(testName);
}

// ---- TRepositoryDescriptor

void TRepositoryDescriptor::AddItem(std::unique_ptr<TRepositoryItemDescriptor> item)
{
    // Null is refused on entry because SaveData and GetItems dereference every element unchecked.
    OX_ASSERT(item != nullptr);
    items_.push_back(std::move(item));
}

const TRepositoryItemDescriptor& TRepositoryDescriptor::GetItems(int index) const
{
    OX_ASSERT(index >= 0 && index < GetItemCount());
    return *items_[static_cast<size_t>(index)];
}

void TRepositoryDescriptor::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kDescriptorFormat);
    writer.WriteID(ID, "ID");
    writer.WriteString(Name, "Name");
    writer.WriteInteger(GetItemCount(), "ItemCount");
    for (size_t i = 0; i < items_.size(); ++i)
        writer.WriteStorable(*items_[i], Format("Items[%zu]", i));
}

void TRepositoryDescriptor::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kDescriptorFormat);
    const TID id = reader.ReadID();
    std::string name = reader.ReadString();
    const int32_t count = ReadListCount(reader, "RepositoryDescriptor", "item");
    std::vector<std::unique_ptr<TRepositoryItemDescriptor>> read =
        ReadList<TRepositoryItemDescriptor>(reader, count);
    // The last read is done, so the three members change together. The former items end up in the
    // local list and are freed with it.
    ID = id;
    Name = std::move(name);
    items_.swap(read);
}

// ---- TRepositoryDescriptorList

void TRepositoryDescriptorList::AddRepository(std::unique_ptr<TRepositoryDescriptor> repository)
{
    OX_ASSERT(repository != nullptr);
    repositories_.push_back(std::move(repository));
}

const TRepositoryDescriptor& TRepositoryDescriptorList::GetRepositories(int index) const
{
    OX_ASSERT(index >= 0 && index < GetRepositoryCount());
    return *repositories_[static_cast<size_t>(index)];
}

void TRepositoryDescriptorList::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kDescriptorListFormat);
    writer.WriteInteger(GetRepositoryCount(), "RepositoryCount");
    for (size_t i = 0; i < repositories_.size(); ++i)
        writer.WriteStorable(*repositories_[i], Format("Repositories[%zu]", i));
}

void TRepositoryDescriptorList::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kDescriptorListFormat);
    const int32_t count = ReadListCount(reader, "RepositoryDescriptorList", "repository");
    std::vector<std::unique_ptr<TRepositoryDescriptor>> read =
        ReadList<TRepositoryDescriptor>(reader, count);
    // The swap is the only change to the list, made after every nested descriptor has been read.
    repositories_.swap(read);
}
