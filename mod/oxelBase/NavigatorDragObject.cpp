/*
 * Writes the headers of a catalog to a bag and reads them back: a format, the count, then nine
 * fields for each header. The reader takes values by position and is given no names, so both loops
 * must keep the same field order.
 */
#include "mod/oxelBase/NavigatorDragObject.h"

#include "tech/bag/BagReader.h"
#include "tech/bag/BagWriter.h"

namespace {

constexpr uint16_t kDragFormat = 1;

}  // namespace

void TNavigatorDragObject::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kDragFormat);
    writer.WriteInteger(Catalog.GetHeaderCount(), "Count");
    for (int i = 0; i < Catalog.GetHeaderCount(); ++i) {
        const ToxHeader& h = Catalog.GetHeaders(i);
        writer.WriteID(h.ID, "ID");
        writer.WriteID(h.ContainerID, "ContainerID");
        writer.WriteString(h.Name, "Name");
        writer.WriteString(h.ClassName, "ClassName");
        writer.WriteDateTime(h.CreateDate, "CreateDate");
        writer.WriteDateTime(h.ChangeDate, "ChangeDate");
        writer.WriteInteger(h.BagSize, "BagSize");
        writer.WriteBoolean(h.HasSecurity, "HasSecurity");
        writer.WriteBoolean(h.HasNestedSecurity, "HasNestedSecurity");
    }
}

void TNavigatorDragObject::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= kDragFormat);
    const int32_t count = reader.ReadInteger();
    // Zero is accepted and gives an empty catalog; without this check a negative count would skip
    // the loop and pass for one.
    CheckFormat(count >= 0);
    // Each header reads its own bytes: a count the data does not hold ends in the reader's
    // error, never in a reservation of its size.
    ToxCatalog loaded;
    for (int32_t i = 0; i < count; ++i) {
        ToxHeader h;
        h.ID = reader.ReadID();
        h.ContainerID = reader.ReadID();
        h.Name = reader.ReadString();
        h.ClassName = reader.ReadString();
        h.CreateDate = reader.ReadDateTime();
        h.ChangeDate = reader.ReadDateTime();
        h.BagSize = reader.ReadInteger();
        h.HasSecurity = reader.ReadBoolean();
        h.HasNestedSecurity = reader.ReadBoolean();
        loaded.Add(h);
    }
    // Catalog is touched only after every header was read, so an error part way leaves its former
    // content in place.
    Catalog.Assign(loaded);
}
