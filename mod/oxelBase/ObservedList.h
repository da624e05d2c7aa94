#pragma once
// An ordered list that owns its elements and observes them: adding, deleting, moving or
// clearing elements, and a change inside any element, mark the list changed. The list saves
// itself as its format, the element count and each element's bag; a derived class adds what
// it does with the elements.

#include <cstdint>
#include <memory>
#include <vector>

#include "tech/bag/BagProcessor.h"
#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"
#include "tech/bag/Versioned.h"
#include "tech/core/Exceptions.h"

// What a list is called in its bag and in its messages.
struct TObservedListNames {
    uint16_t Format;        // the list's own format
    const char* CountName;  // the count field ("ModifierCount")
    const char* ItemsName;  // each element is ItemsName[i] ("Modifiers[0]")
    const char* ItemWord;   // in messages ("modifier")
};

// TItem is a versioned, storable class of the registry; Names outlives the program.
template <class TItem, const TObservedListNames& Names>
class TObservedList : public TVersionedObjectEx, public IStorable, private IOnNotify {
public:
    TObservedList() = default;

    void SaveData(TBagWriter& writer) const override;
    // Empties the list and reads it in one modify block; a refused element leaves the ones
    // read before it.
    void LoadData(TBagReader& reader) override;

    // Takes ownership and notifies.
    TItem& Add(std::unique_ptr<TItem> item);
    void Clear();  // notifies only when the list was not empty
    void Delete(int index);
    void Move(int curIndex, int newIndex);
    int Count() const { return static_cast<int>(items_.size()); }
    TItem& Items(int index);
    const TItem& Items(int index) const;
    int IndexOf(const TItem* item) const;  // -1 when absent

protected:
    const std::vector<std::unique_ptr<TItem>>& ItemVector() const { return items_; }

private:
    void OnNotify(TObject& root) override;
    void CheckIndex(int index) const;

    std::vector<std::unique_ptr<TItem>> items_;
};

template <class TItem, const TObservedListNames& Names>
void TObservedList<TItem, Names>::OnNotify(TObject& /*root*/)
{
    Changed();
}

template <class TItem, const TObservedListNames& Names>
void TObservedList<TItem, Names>::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw Exception(Format("Bad %s index %d (count = %d).", Names.ItemWord, index, Count()));
}

template <class TItem, const TObservedListNames& Names>
void TObservedList<TItem, Names>::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(Names.Format);
    writer.WriteInteger(Count(), Names.CountName);
    for (size_t i = 0; i < items_.size(); ++i)
        writer.WriteStorable(*items_[i], Format("%s[%zu]", Names.ItemsName, i));
}

template <class TItem, const TObservedListNames& Names>
void TObservedList<TItem, Names>::LoadData(TBagReader& reader)
{
    TModifyBlock block(*this);
    Clear();
    CheckFormat(reader.ReadFormat() <= Names.Format);
    const int32_t count = reader.ReadInteger();
    if (count < 0)
        throw EReadError(Format("Invalid %s count: %d.", Names.ItemWord, count));
    for (int32_t i = 0; i < count; ++i)
        Add(reader.ReadPolymorphic<TItem>());
    Changed();
}

template <class TItem, const TObservedListNames& Names>
TItem& TObservedList<TItem, Names>::Add(std::unique_ptr<TItem> item)
{
    OX_ASSERT(item != nullptr);
    TItem& added = *item;
    items_.push_back(std::move(item));  // on failure the item is freed
    added.AddObserver(*this);
    Changed();
    return added;
}

template <class TItem, const TObservedListNames& Names>
void TObservedList<TItem, Names>::Clear()
{
    if (items_.empty())
        return;
    for (const auto& item : items_)
        item->RemoveObserver(*this);
    items_.clear();
    Changed();
}

template <class TItem, const TObservedListNames& Names>
void TObservedList<TItem, Names>::Delete(int index)
{
    CheckIndex(index);
    const auto it = items_.begin() + index;
    (*it)->RemoveObserver(*this);
    items_.erase(it);
    Changed();
}

template <class TItem, const TObservedListNames& Names>
void TObservedList<TItem, Names>::Move(int curIndex, int newIndex)
{
    CheckIndex(curIndex);
    CheckIndex(newIndex);
    if (curIndex == newIndex)
        return;
    std::unique_ptr<TItem> moved = std::move(items_[static_cast<size_t>(curIndex)]);
    items_.erase(items_.begin() + curIndex);
    items_.insert(items_.begin() + newIndex, std::move(moved));
    Changed();
}

template <class TItem, const TObservedListNames& Names>
TItem& TObservedList<TItem, Names>::Items(int index)
{
    CheckIndex(index);
    return *items_[static_cast<size_t>(index)];
}

template <class TItem, const TObservedListNames& Names>
const TItem& TObservedList<TItem, Names>::Items(int index) const
{
    CheckIndex(index);
    return *items_[static_cast<size_t>(index)];
}

template <class TItem, const TObservedListNames& Names>
int TObservedList<TItem, Names>::IndexOf(const TItem* item) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item)
            return static_cast<int>(i);
    return -1;
}
