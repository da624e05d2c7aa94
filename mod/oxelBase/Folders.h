#pragma once
// Folders: the plain containers of the repository tree.

#include "mod/oxelSystem/StoredObjects.h"

class TDir : public TStoredObject {
    OX_CLASS(TDir, TStoredObject);

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};
