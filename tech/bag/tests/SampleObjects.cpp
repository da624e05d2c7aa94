/*
 * Saves and loads the sample classes and builds ready-filled samples for the tests. Each SaveData
 * writes a format number and then the members, and the matching LoadData reads them back in
 * exactly that order, refusing a format newer than it knows. Derived shapes run the TShape part
 * first, so a shape's data holds one format number for each class level. The golden tests fix
 * these bytes, so a change to the order, a type or an element name here breaks them.
 */
#include "tech/bag/tests/SampleObjects.h"

#include "tech/ClassReg/ClassRegistry.h"

// The reader creates objects from the class name stored in a bag, so classes that are to be
// created that way are registered here. TShape serves only as the requested base type.
OX_REGISTER_CLASS(TCircle);
OX_REGISTER_CLASS(TSquare);
OX_REGISTER_CLASS(TNotAShape);
OX_REGISTER_CLASS(TSample);
OX_REGISTER_CLASS(TDrawing);

void TShape::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(1);
    writer.WriteString(Name, "Name");
}

void TShape::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= 1);
    Name = reader.ReadString();
}

void TCircle::SaveData(TBagWriter& writer) const
{
    // The base part comes first and has its own format number, so TShape and TCircle can change
    // their formats independently.
    TShape::SaveData(writer);
    writer.WriteFormat(1);
    writer.WriteInteger(Radius, "Radius");
}

void TCircle::LoadData(TBagReader& reader)
{
    TShape::LoadData(reader);
    CheckFormat(reader.ReadFormat() <= 1);
    Radius = reader.ReadInteger();
}

void TSquare::SaveData(TBagWriter& writer) const
{
    TShape::SaveData(writer);
    writer.WriteFormat(2);
    writer.WriteInteger(Side, "Side");
    writer.WriteByte(Color, "Color");
}

void TSquare::LoadData(TBagReader& reader)
{
    TShape::LoadData(reader);
    // Kept in a variable because it decides below whether Color is present. A new member would
    // need a higher number here and in SaveData, and its own version test.
    const uint16_t version = reader.ReadFormat();
    CheckFormat(version <= 2);
    Side = reader.ReadInteger();
    // Format 1 ends after Side, so reading a byte there would run past the square's data. The
    // default is assigned explicitly because the object may already hold another Color.
    Color = version >= 2 ? reader.ReadByte() : 7;
}

void TNotAShape::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(1);
}

void TNotAShape::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= 1);
}

void TSample::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(1);
    writer.WriteInteger(A, "A");
    writer.WriteString(S, "S");
    // Shape is dereferenced without a check, so it must be set before a sample is saved.
    // MakeSample sees to that.
    writer.WriteStorable(*Shape, "Shape");
}

void TSample::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= 1);
    A = reader.ReadInteger();
    S = reader.ReadString();
    // Creates the class named in the nested bag, and fails if that class is unknown or does not
    // descend from TShape.
    Shape = reader.ReadPolymorphic<TShape>();
}

void TDrawing::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(1);
    writer.WriteString(Title, "Title");
    writer.WriteInteger(Count, "Count");
    writer.WriteCardinal(Flags, "Flags");
    writer.WriteInt64(Big, "Big");
    writer.WriteStrings(Tags, "Tags");
    writer.WriteByte(Kind, "Kind");
    writer.WriteWord(Code, "Code");
    writer.WriteBoolean(Visible, "Visible");
    writer.WriteDouble(Ratio, "Ratio");
    writer.WriteSingle(Scale, "Scale");
    TFastStringStream data(Data);
    writer.WriteBinary(data, "Data");
    writer.WriteID(Owner, "Owner");
    writer.WriteSID(Who, "Who");
    writer.WriteDateTime(When, "When");
    WriteIntegerArray(writer, Points, "Points");
    {
        // The nested writer has to be committed before the parent is used again, since the parent
        // refuses work while it is open.
        std::unique_ptr<TBagWriter> meta = writer.WriteObject("Meta", "Meta");
        meta->WriteFormat(1);
        meta->WriteString(MetaNote, "Note");
        meta->Commit();
    }
    writer.WriteInteger(static_cast<int32_t>(Shapes.size()), "Length(Shapes)");
    for (size_t i = 0; i < Shapes.size(); ++i)
        writer.WriteStorable(*Shapes[i], Format("Shapes[%zu]", i));
}

void TDrawing::LoadData(TBagReader& reader)
{
    CheckFormat(reader.ReadFormat() <= 1);
    Title = reader.ReadString();
    Count = reader.ReadInteger();
    Flags = reader.ReadCardinal();
    Big = reader.ReadInt64();
    reader.ReadStrings(Tags);
    Kind = reader.ReadByte();
    Code = reader.ReadWord();
    Visible = reader.ReadBoolean();
    Ratio = reader.ReadDouble();
    Scale = reader.ReadSingle();
    // The binary element is read into a stream of its own and then copied, so Data is replaced as
    // a whole.
    TFastMemoryStream data;
    reader.ReadBinary(data);
    Data = data.ToString();
    Owner = reader.ReadID();
    Who = reader.ReadSID();
    When = reader.ReadDateTime();
    ReadIntegerArray(reader, Points);
    {
        std::unique_ptr<TBagReader> meta = reader.ReadObject();
        CheckFormat(meta->ReadFormat() <= 1);
        MetaNote = meta->ReadString();
        meta->Commit();
    }
    // The check asks for at least one byte per shape, so a count larger than the remaining data is
    // caught before any shape is created.
    const int32_t count = reader.ReadInteger();
    // Every shape is a nested bag of at least 16 bytes.
    reader.CheckAvailable(count < 0 ? 0 : count);
    // The drawing may be loaded into more than once; without this the new shapes would be added to
    // the old ones.
    Shapes.clear();
    for (int32_t i = 0; i < count; ++i)
        Shapes.push_back(reader.ReadPolymorphic<TShape>());
}

std::unique_ptr<TSample> MakeSample(std::unique_ptr<TShape> shape)
{
    auto s = std::make_unique<TSample>();
    s->A = 7;
    s->S = "Hi";
    if (!shape) {
        auto c = std::make_unique<TCircle>();
        c->Name = "c";
        c->Radius = 3;
        shape = std::move(c);
    }
    s->Shape = std::move(shape);
    return s;
}

std::unique_ptr<TDrawing> MakeDrawing(int points)
{
    auto d = std::make_unique<TDrawing>();
    d->Title = "Чертёж №1";
    d->Count = -42;
    d->Flags = 0xDEADBEEF;
    d->Big = -1234567890123LL;
    d->Tags = {"один", "", "three"};
    d->Kind = 200;
    d->Code = 65535;
    d->Visible = true;
    d->Ratio = 0.1;
    d->Scale = 1.5f;
    // The explicit length is needed because the first byte is zero: built from the literal alone,
    // the string would end before it.
    d->Data = std::string("\0\x01\xFFzz", 5);
    d->Owner = 1000000000001LL;
    d->Who = -5;
    d->When = 45000.5;
    for (int i = 0; i < points; ++i)
        d->Points.push_back(i * 7 - 3);
    d->MetaNote = "note";
    // At least two shapes, so that both a circle (even index) and a square (odd index) are
    // present: 50 points give 2 shapes, 1000 give 10.
    for (int i = 0; i < std::max(2, points / 100); ++i) {
        std::unique_ptr<TShape> shape;
        if (i % 2) {
            auto sq = std::make_unique<TSquare>();
            sq->Side = i;
            sq->Color = static_cast<uint8_t>(i);
            shape = std::move(sq);
        } else {
            auto c = std::make_unique<TCircle>();
            c->Radius = i * 2;
            shape = std::move(c);
        }
        shape->Name = Format("shape %d", i);
        d->Shapes.push_back(std::move(shape));
    }
    return d;
}
