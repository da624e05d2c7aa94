/*
 * Stores two sample classes as a format number followed by their fields, and loads them back.
 */
#include "tech/ui/tests/ClipSamples.h"

#include "tech/ClassReg/ClassRegistry.h"

OX_REGISTER_CLASS(TClipNote);
OX_REGISTER_CLASS(TClipMark);

void TClipNote::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(1);
    writer.WriteString(Text, "Text");
    writer.WriteInteger(Number, "Number");
}

void TClipNote::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= 1);
    Text = reader.ReadString();
    // Reads carry no names, so they must follow the order in which SaveData wrote the fields:
    // Text, then Number.
    Number = reader.ReadInteger();
}

void TClipMark::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(1);
    writer.WriteString(Text, "Text");
}

void TClipMark::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= 1);
    Text = reader.ReadString();
}
