/*
 * Writes a bag to a seekable stream: the constructor puts out the header with both sizes zero, the
 * write methods record a sticker at the current position and then write the bare value, and Commit
 * adds the pocket and goes back to fill in the sizes. A nested writer shares the stream and has to
 * be committed before its parent writes again. Until Commit the total size stays 0, which
 * TBagReader refuses.
 */
#include "tech/bag/BagWriter.h"

#include "tech/bag/Bag.h"
#include "tech/ClassReg/MetaClass.h"

TBagWriter::TBagWriter(TStream& stream, std::string formatName, TPocketFlag pocketFlag)
    : TBagProcessor(stream), pocketFlag_(pocketFlag)
{
    formatName_ = std::move(formatName);
    WriteStreamInteger(stream_, kBagMagic);
    WriteStreamSizedString(stream_, formatName_);
    WriteStreamInteger(stream_, 0);  // TotalSize, patched by Commit
    WriteStreamInteger(stream_, 0);  // DataSize
    dataStart_ = stream_.Position();
    state_ = bsOpen;
}

TBagWriter::~TBagWriter() = default;

void TBagWriter::AddSticker(int32_t kind, std::vector<std::string> strings)
{
    // These checks come before the pocket test, so a write in the wrong state or with a nested bag
    // open fails under pfNoPocket too.
    if (state_ != bsOpen)
        throw EAssertionFailed(Format("BagWriter: Bad state %d.", state_));
    CheckNoOpenChild();
    // Without a pocket the stickers would never be written.
    if (pocketFlag_ == pfNoPocket)
        return;
    // Commit writes no strings for kinds whose top byte is 0x7E, so strings given here would be
    // lost.
    OX_ASSERT((static_cast<uint32_t>(kind) >> 24) != 0x7E || strings.empty());
    // The position is taken before the value is written and so marks its start: an integer
    // followed by a double gives stickers at 0 and 4.
    pocket_.Stickers.push_back({kind, GetPosition(), std::move(strings)});
}

void TBagWriter::AddElement(const char* typeCode, std::string_view name)
{
    if (pocketFlag_ == pfNoPocket) {
        // No strings are built without a pocket; the call remains for its state checks.
        AddSticker(kStickerElement, {});
        return;
    }
    std::vector<std::string> strings;
    strings.reserve(2);
    strings.emplace_back(typeCode);
    strings.emplace_back(name);
    AddSticker(kStickerElement, std::move(strings));
}

void TBagWriter::WriteInteger(int32_t value, std::string_view name)
{
    AddElement("INT", name);
    WriteStreamInteger(stream_, value);
}

void TBagWriter::WriteCardinal(uint32_t value, std::string_view name)
{
    AddElement("CRD", name);
    WriteStreamCardinal(stream_, value);
}

void TBagWriter::WriteString(const std::string& value, std::string_view name)
{
    AddElement("STR", name);
    WriteStreamSizedString(stream_, value);
}

void TBagWriter::WriteFormat(uint16_t version)
{
    if (pocketFlag_ == pfNoPocket)
        AddSticker(kStickerElement, {});
    else
        AddSticker(kStickerElement, {"FMT"});
    WriteStreamFormat(stream_, version);
}

void TBagWriter::WriteStrings(const std::vector<std::string>& list, std::string_view name)
{
    AddElement("STS", name);
    WriteStreamSizedStrings(stream_, list);
}

void TBagWriter::WriteByte(uint8_t value, std::string_view name)
{
    AddElement("BYT", name);
    WriteStreamByte(stream_, value);
}

void TBagWriter::WriteWord(uint16_t value, std::string_view name)
{
    AddElement("WRD", name);
    WriteStreamWord(stream_, value);
}

void TBagWriter::WriteBoolean(bool value, std::string_view name)
{
    AddElement("BLN", name);
    WriteStreamBoolean(stream_, value);
}

void TBagWriter::WriteInt64(int64_t value, std::string_view name)
{
    AddElement("I64", name);
    WriteStreamInt64(stream_, value);
}

void TBagWriter::WriteDouble(double value, std::string_view name)
{
    AddElement("DBL", name);
    WriteStreamDouble(stream_, value);
}

void TBagWriter::WriteSingle(float value, std::string_view name)
{
    AddElement("SGL", name);
    WriteStreamSingle(stream_, value);
}

void TBagWriter::WriteBinary(TStream& source, std::string_view name)
{
    AddElement("BIN", name);
    const int64_t size = source.Size();
    if (size > 0x7FFFFFFF)
        throw Exception(Format("Binary element \"%.*s\" is too large.",
                               static_cast<int>(name.size()), name.data()));
    WriteStreamInteger(stream_, static_cast<int32_t>(size));
    if (size > 0)
        stream_.CopyFrom(source, 0);
}

void TBagWriter::WriteID(int64_t value, std::string_view name)
{
    AddElement("OID", name);
    WriteStreamInt64(stream_, value);
}

void TBagWriter::WriteSID(int64_t value, std::string_view name)
{
    AddElement("SID", name);
    WriteStreamInt64(stream_, value);
}

void TBagWriter::WriteDateTime(TDateTime value, std::string_view name)
{
    AddElement("DTM", name);
    WriteStreamDateTime(stream_, value);
}

std::unique_ptr<TBagWriter> TBagWriter::WriteObject(const std::string& formatName,
                                                    std::string_view name)
{
    // The sticker comes first: it checks that no other nested bag is open, and its position is
    // that of the nested header, which the new writer puts out at once.
    if (pocketFlag_ == pfNoPocket)
        AddSticker(kStickerObject, {});
    else
        AddSticker(kStickerObject, {std::string(name)});
    auto nested = std::make_unique<TBagWriter>(stream_, formatName, pocketFlag_);
    AttachChild(*nested);
    return nested;
}

void TBagWriter::WriteStorable(const TObject& obj, std::string_view name)
{
    const IStorable& storable = GetStorable(obj);
    OX_ASSERT(obj.HasOwnClassInfo());
    // ReadPolymorphic later looks up the class to create by this name.
    std::unique_ptr<TBagWriter> nested = WriteObject(NiceClassName(obj.ClassName()), name);
    storable.SaveData(*nested);
    nested->Commit();
}

void TBagWriter::Commit()
{
    if (state_ != bsOpen)
        throw EAssertionFailed(Format("BagWriter.Commit: Bad state %d.", state_));
    CheckNoOpenChild();
    state_ = bsCommitted;
    // Taken before the pocket, so that DataSize covers the fields alone. GetPosition would throw
    // here, as the state is already committed.
    const int64_t dataEnd = stream_.Position();
    if (pocketFlag_ != pfNoPocket) {
        WriteStreamInteger(stream_, kPocketMagic);
        WriteStreamInteger(stream_, static_cast<int32_t>(pocket_.Stickers.size()));
        for (const TSticker& s : pocket_.Stickers) {
            WriteStreamInteger(stream_, s.Kind);
            if ((static_cast<uint32_t>(s.Kind) >> 24) != 0x7E)
                WriteStreamSizedStrings(stream_, s.Strings);
            WriteStreamInteger(stream_, s.Position);
        }
    }
    const int64_t end = stream_.Position();
    // Measured from the DataSize field, hence the 4: a bag without fields gives 4, or 12 with a
    // pocket, whose magic and count add 8.
    const int64_t totalSize = end - dataStart_ + 4;
    if (totalSize > 0x7FFFFFFF)
        throw Exception(Format("The data of \"%s\" is too large.", formatName_.c_str()));
    // TotalSize sits 8 bytes and DataSize 4 bytes before dataStart_.
    stream_.SetPosition(dataStart_ - 8);
    WriteStreamInteger(stream_, static_cast<int32_t>(totalSize));
    WriteStreamInteger(stream_, static_cast<int32_t>(dataEnd - dataStart_));
    // Back to the end, so that a parent goes on right after this bag.
    stream_.SetPosition(end);
    DetachFromParent();
}

void WriteIntegerArray(TBagWriter& writer, const std::vector<int32_t>& items, std::string_view name)
{
    const std::string base(name);
    // For the name "Ids" and the items 7 and 9 this writes 2, 7 and 9 in 12 bytes, as Length(Ids),
    // Ids[0] and Ids[1]. ReadIntegerArray expects this order.
    writer.WriteInteger(static_cast<int32_t>(items.size()), "Length(" + base + ")");
    for (size_t i = 0; i < items.size(); ++i)
        writer.WriteInteger(items[i], Format("%s[%zu]", base.c_str(), i));
}
