#pragma once
// The base of model objects saved as bags level by level: each class of a hierarchy lets its
// parent write (read) first, then writes (reads) its own format element and fields. Loading
// runs in one modify block and notifies once. Not a class of the registry: the classes below
// it name TVersionedObjectEx as their parent there.

#include "tech/bag/BagProcessor.h"
#include "tech/bag/Versioned.h"

class TStorableModel : public TVersionedObjectEx, public IStorable {
public:
    void SaveData(TBagWriter& writer) const final;
    void LoadData(TBagReader& reader) final;

protected:
    TStorableModel() = default;

    virtual void SaveDataInternal(TBagWriter& writer) const = 0;
    virtual void LoadDataInternal(TBagReader& reader) = 0;
};
