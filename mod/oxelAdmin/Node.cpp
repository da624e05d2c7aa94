/*
 * Keeps a node's address, connection parameters and service limit, and stores them after the base
 * object's data. The setters report a change only when the value differs, while loading fills the
 * fields directly and reports none.
 */
#include "mod/oxelAdmin/Node.h"

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"

OX_REGISTER_CLASS(TNode);

namespace {

constexpr uint16_t kNodeFormat = 1;

}  // namespace

void TNode::SetAddress(const std::string& address)
{
    if (address == address_)
        return;
    address_ = address;
    Changed();
}

void TNode::SetConnectParams(const std::vector<std::string>& params)
{
    if (params == connectParams_)
        return;
    connectParams_ = params;
    Changed();
}

void TNode::SetMaxServiceCount(int32_t count)
{
    OX_ASSERT(count >= 0);
    if (count == maxServiceCount_)
        return;
    maxServiceCount_ = count;
    Changed();
}

void TNode::SaveDataInternal(TBagWriter& writer) const
{
    // LoadDataInternal reads in this same order, so a field added to one must be added to the
    // other at the same place.
    TStoredObject::SaveDataInternal(writer);
    writer.WriteFormat(kNodeFormat);
    writer.WriteString(address_, "Address");
    writer.WriteStrings(connectParams_, "ConnectParams");
    writer.WriteInteger(maxServiceCount_, "MaxServiceCount");
}

void TNode::LoadDataInternal(TBagReader& reader)
{
    TStoredObject::LoadDataInternal(reader);
    CheckFormat(reader.ReadFormat() == kNodeFormat);
    address_ = reader.ReadString();
    reader.ReadStrings(connectParams_);
    const int32_t count = reader.ReadInteger();
    // Loading bypasses SetMaxServiceCount, so its rule is checked again before the field is set.
    OX_ASSERT(count >= 0);
    maxServiceCount_ = count;
}
