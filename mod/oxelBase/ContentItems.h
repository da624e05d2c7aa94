#pragma once
// Content items: the small rich documents that classification, matching and ordering
// questions present as lists, and the packages that hold them. Both pass every change of
// their content up to their observers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mod/paper/Paper.h"
#include "tech/bag/Bag.h"
#include "tech/bag/Versioned.h"

class TContentItem : public TVersionedObjectEx, public IStorable, private IOnNotify {
    OX_CLASS(TContentItem, TVersionedObjectEx);

public:
    TContentItem();
    ~TContentItem() override;

    TPaper& Content() const { return *content_; }

    void Assign(const TContentItem& source);
    std::unique_ptr<TContentItem> Clone() const;
    // The paper drops the clipboard source data of its pictures.
    void ClearSourceData();
    int32_t ReplaceText(const std::string& oldText, const std::string& newText);

    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;

private:
    void OnNotify(TObject& root) override;

    std::unique_ptr<TPaper> content_;
};

// An ordered list that owns its items and observes each of them.
class TContentPackage : public TVersionedObjectEx, public IStorable, public IOnNotify {
    OX_CLASS(TContentPackage, TVersionedObjectEx);

public:
    TContentPackage();
    ~TContentPackage() override;

    // Take ownership; on failure the item is freed and the error passes on.
    TContentItem& Add(std::unique_ptr<TContentItem> item);
    // index 0 .. GetCount.
    TContentItem& Insert(int index, std::unique_ptr<TContentItem> item);
    void Delete(int index);
    void Exchange(int index1, int index2);
    // Hands the item back to the caller; null when it is not in the package.
    std::unique_ptr<TContentItem> Extract(const TContentItem* item);
    std::unique_ptr<TContentItem> ExtractAt(int index);
    int GetCount() const { return static_cast<int>(items_.size()); }
    TContentItem& GetItems(int index) const;
    void Clear();

    void Assign(const TContentPackage& source);
    void ClearSourceData();
    int32_t ReplaceText(const std::string& oldText, const std::string& newText);

    void SaveData(TBagWriter& writer) const override;
    void LoadData(TBagReader& reader) override;
    void OnNotify(TObject& root) override;

private:
    void CheckIndex(int index) const;

    std::vector<std::unique_ptr<TContentItem>> items_;
};
