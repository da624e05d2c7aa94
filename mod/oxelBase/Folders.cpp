/*
 * Registers the folder class and stores it as the base class data followed by a format number,
 * with no fields of its own.
 */
#include "mod/oxelBase/Folders.h"

#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

OX_REGISTER_CLASS(TDir);

namespace {

constexpr uint16_t kDirFormat = 1;

}  // namespace

void TDir::SaveDataInternal(TBagWriter& writer) const
{
    TStoredObject::SaveDataInternal(writer);
    writer.WriteFormat(kDirFormat);
}

void TDir::LoadDataInternal(TBagReader& reader)
{
    TStoredObject::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() <= kDirFormat);
}
