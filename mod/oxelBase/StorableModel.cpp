/*
 * Fixes the public save and load around the hooks; a throwing load skips Changed.
 */
#include "mod/oxelBase/StorableModel.h"

void TStorableModel::SaveData(TBagWriter& writer) const
{
    SaveDataInternal(writer);
}

void TStorableModel::LoadData(TBagReader& reader)
{
    TModifyBlock block(*this);
    LoadDataInternal(reader);
    Changed();
}
