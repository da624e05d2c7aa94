#pragma once
// Test collections: a stored list of tests, each enabled or not, from which students pick a
// test themselves; and the compact descriptors in which the server lists collections and
// their tests to clients.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelSystem/StoredObjects.h"

class TRepositoryItem : public TVersionedObjectEx, public IStorable {
    OX_CLASS(TRepositoryItem, TVersionedObjectEx);

public:
    TRepositoryItem() = default;
    TRepositoryItem(TID testID, bool enabled) : testID_(testID), enabled_(enabled) {}

    TID GetTestID() const { return testID_; }
    void SetTestID(TID id);  // notifies only on a change
    bool GetEnabled() const { return enabled_; }
    void SetEnabled(bool enabled);  // notifies only on a change

    void SaveData(TBagWriter& writer) const override;
    // Notifies once; the item is unchanged when the bag is refused.
    void LoadData(TBagReader& reader) override;

private:
    TID testID_ = 0;
    bool enabled_ = false;
};

// Owns its items and observes them: a change of an item is a change of the collection.
class TRepository : public TStoredObject, private IOnNotify {
    OX_CLASS(TRepository, TStoredObject);

public:
    TRepository() = default;
    ~TRepository() override;

    // Takes ownership, observes the item and notifies.
    TRepositoryItem& AddItem(std::unique_ptr<TRepositoryItem> item);
    int GetItemCount() const { return static_cast<int>(items_.size()); }
    TRepositoryItem& GetItems(int index) const;  // 0..count-1, asserted
    // Frees the item and notifies; the index is asserted.
    void DeleteItem(int index);
    // Moves the item at curIndex to newIndex, shifting those between; notifies when it moved.
    // Both indices are asserted.
    void MoveItem(int curIndex, int newIndex);
    // The first item of the test, -1 when none.
    int GetItemIndexByTestID(TID testID) const;
    // The collection holds the test and its first item is enabled.
    bool IsTestEnabled(TID testID) const;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // Every item is read before the list is replaced.
    void LoadDataInternal(TBagReader& reader) override;

private:
    void OnNotify(TObject& root) override;

    std::vector<std::unique_ptr<TRepositoryItem>> items_;
};

class TRepositoryItemDescriptor : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(TRepositoryItemDescriptor, TSolidInterfacedObject);

public:
    TRepositoryItemDescriptor() = default;
    TRepositoryItemDescriptor(TID testID, std::string testName)
        : TestID(testID), TestName(std::move(testName))
    {}

    TID TestID = 0;
    std::string TestName;

    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
};

class TRepositoryDescriptor : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(TRepositoryDescriptor, TSolidInterfacedObject);

public:
    TRepositoryDescriptor() = default;

    TID ID = 0;  // the collection's
    std::string Name;

    void AddItem(std::unique_ptr<TRepositoryItemDescriptor> item);
    int GetItemCount() const { return static_cast<int>(items_.size()); }
    const TRepositoryItemDescriptor& GetItems(int index) const;  // 0..count-1, asserted

    void SaveData(TBagWriter& writer) const override;
    // The descriptor is unchanged when the bag is refused.
    void LoadData(TBagReader& reader) override;

private:
    std::vector<std::unique_ptr<TRepositoryItemDescriptor>> items_;
};

class TRepositoryDescriptorList : public TSolidInterfacedObject, public IStorable {
    OX_CLASS(TRepositoryDescriptorList, TSolidInterfacedObject);

public:
    TRepositoryDescriptorList() = default;

    void AddRepository(std::unique_ptr<TRepositoryDescriptor> repository);
    int GetRepositoryCount() const { return static_cast<int>(repositories_.size()); }
    const TRepositoryDescriptor& GetRepositories(int index) const;  // 0..count-1, asserted

    void SaveData(TBagWriter& writer) const override;
    // The list is unchanged when the bag is refused.
    void LoadData(TBagReader& reader) override;

private:
    std::vector<std::unique_ptr<TRepositoryDescriptor>> repositories_;
};
