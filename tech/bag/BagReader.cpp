/*
 * Reads a bag back field by field: the constructor checks the header and fixes the data area, and
 * the reads then check the bytes left before taking a value. A nested bag gets its own reader on
 * the same stream, limited to the parent's remaining data, and the parent refuses reads until that
 * reader is committed or freed. Commit jumps to the end of the bag. The object loaders combine
 * these steps with the class registry.
 */
#include "tech/bag/BagReader.h"

#include <algorithm>

#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"

TBagReader::TBagReader(TStream& stream, int32_t size) : TBagProcessor(stream)
{
    OX_ASSERT(size >= 0);
    TInputStream header(stream, size);
    if (header.ReadInteger() != kBagMagic)
        throw EReadError("Incorrect object data block.");
    formatName_ = header.ReadString();
    totalSize_ = header.ReadInteger();
    // TotalSize covers the 4-byte DataSize field after it, the data and the pocket: 10 data bytes
    // without a pocket give TotalSize 14 and DataSize 10.
    if (totalSize_ < 4)
        throw EReadError(Format("Read error: bad total size %d (less than %d).", totalSize_, 4));
    if (totalSize_ > header.Remaining())
        throw EReadError(Format("Read error: bad total size %d (greater than %d).", totalSize_,
                                header.Remaining()));
    dataSize_ = header.ReadInteger();
    if (dataSize_ < 0 || dataSize_ > totalSize_ - 4)
        throw EReadError(
            Format("Read error: data size %d is out of range 0...%d.", dataSize_, totalSize_ - 4));
    dataStart_ = stream.Position();
    state_ = bsOpen;
}

TBagReader::~TBagReader() = default;

int32_t TBagReader::GetAvailable() const
{
    // Counts data bytes only, not the pocket, and gives 0 once the position lies past the data.
    // GetPosition throws unless the bag is open, so reads after Commit fail here.
    return std::max(dataSize_ - GetPosition(), 0);
}

void TBagReader::CheckAvailable(int32_t n) const
{
    OX_ASSERT(n >= 0);
    // An open nested reader moves the same stream, so a read here would start somewhere inside the
    // nested bag.
    CheckNoOpenChild();
    const int32_t available = GetAvailable();
    if (available < n)
        throw EReadError(Format("Insufficient data when reading \"%s\": %d byte(s) needed, %d "
                                "available.",
                                formatName_.c_str(), n, available));
}

int32_t TBagReader::ReadInteger()
{
    CheckAvailable(4);
    return ReadStreamInteger(stream_);
}

uint32_t TBagReader::ReadCardinal()
{
    CheckAvailable(4);
    return ReadStreamCardinal(stream_);
}

std::string TBagReader::ReadString()
{
    const int32_t n = ReadInteger();
    if (n < 0)
        throw EReadError(Format("Invalid string size: %d.", n));
    CheckAvailable(n);
    return ReadStreamBlock(stream_, n);
}

uint16_t TBagReader::ReadFormat()
{
    CheckAvailable(2);
    return ReadStreamFormat(stream_);
}

void TBagReader::ReadStrings(std::vector<std::string>& list)
{
    list.clear();
    try {
        const int32_t count = ReadInteger();
        if (count < 0)
            throw EReadError(Format("Invalid string count: %d.", count));
        // Each line takes at least its 4-byte size, so the data left bounds the reservation.
        list.reserve(static_cast<size_t>(std::min(count, GetAvailable() / 4)));
        for (int32_t i = 0; i < count; ++i)
            list.push_back(ReadString());
    } catch (...) {
        list.clear();
        throw;
    }
}

uint8_t TBagReader::ReadByte()
{
    CheckAvailable(1);
    return ReadStreamByte(stream_);
}

uint16_t TBagReader::ReadWord()
{
    CheckAvailable(2);
    return ReadStreamWord(stream_);
}

bool TBagReader::ReadBoolean()
{
    CheckAvailable(1);
    return ReadStreamBoolean(stream_);
}

int64_t TBagReader::ReadInt64()
{
    CheckAvailable(8);
    return ReadStreamInt64(stream_);
}

double TBagReader::ReadDouble()
{
    CheckAvailable(8);
    return ReadStreamDouble(stream_);
}

float TBagReader::ReadSingle()
{
    CheckAvailable(4);
    return ReadStreamSingle(stream_);
}

void TBagReader::ReadBinary(TStream& dest)
{
    const int32_t n = ReadInteger();
    if (n < 0)
        throw EReadError(Format("Invalid binary block size: %d.", n));
    CheckAvailable(n);
    // Zero is skipped because a count of 0 makes CopyFrom copy the whole source, which WriteBinary
    // relies on.
    if (n > 0)
        dest.CopyFrom(stream_, n);
}

int64_t TBagReader::ReadID()
{
    return ReadInt64();
}

int64_t TBagReader::ReadSID()
{
    return ReadInt64();
}

TDateTime TBagReader::ReadDateTime()
{
    CheckAvailable(8);
    return ReadStreamDateTime(stream_);
}

std::unique_ptr<TBagReader> TBagReader::ReadObject()
{
    CheckNoOpenChild();
    // Attached only after its header has passed the checks, so a bad nested bag leaves no child
    // open.
    auto nested = std::make_unique<TBagReader>(stream_, GetAvailable());
    AttachChild(*nested);
    return nested;
}

void TBagReader::ReadStorable(TObject& obj)
{
    // Looked up first, so that a non-storable object raises before the stream moves.
    IStorable& storable = GetStorable(obj);
    std::unique_ptr<TBagReader> nested = ReadObject();
    storable.LoadData(*nested);
    nested->Commit();
}

void TBagReader::SkipObject()
{
    ReadObject()->Commit();
}

std::unique_ptr<TObject> TBagReader::LoadNewObject(const TMetaClass& base)
{
    if (state_ != bsOpen)
        throw EAssertionFailed(Format("BagReader: Bad state %d.", state_));
    // The bag's own format name picks the class. If LoadData throws, the half-loaded object is
    // freed on the way out.
    std::unique_ptr<TObject> obj = ClassRegistry().CreateObject(formatName_, base);
    GetStorable(*obj).LoadData(*this);
    return obj;
}

std::unique_ptr<TObject> TBagReader::ReadPolymorphic(const TMetaClass& base)
{
    std::unique_ptr<TBagReader> nested = ReadObject();
    std::unique_ptr<TObject> obj = nested->LoadNewObject(base);
    nested->Commit();
    return obj;
}

void TBagReader::Commit()
{
    if (state_ != bsOpen)
        throw EAssertionFailed(Format("BagReader.Commit: Bad state %d.", state_));
    CheckNoOpenChild();
    // The 4 is the DataSize field, which TotalSize includes but which lies before dataStart_: with
    // TotalSize 14 the stream moves to dataStart_ + 10.
    stream_.SetPosition(dataStart_ + totalSize_ - 4);
    state_ = bsCommitted;
    DetachFromParent();
}

void TBagReader::PeekFormatAndSize(TStream& stream, int32_t size, std::string& formatName,
                                   int32_t& bagSize)
{
    const int64_t start = stream.Position();
    try {
        TBagReader reader(stream, size);
        formatName = reader.formatName_;
        // With the name "Box" the header takes 4 + 7 + 4 + 4 = 19 bytes; TotalSize 14 then gives
        // 19 - 4 + 14 = 29, that is 19 header bytes and 10 of data.
        bagSize = static_cast<int32_t>(reader.dataStart_ - start - 4 + reader.totalSize_);
    } catch (...) {
        stream.SetPosition(start);
        throw;
    }
    stream.SetPosition(start);
}

std::string TBagReader::PeekFormat(TStream& stream, int32_t size)
{
    std::string formatName;
    int32_t bagSize = 0;
    PeekFormatAndSize(stream, size, formatName, bagSize);
    return formatName;
}

std::string TBagReader::PeekFormatOfString(const std::string& data)
{
    OX_ASSERT(data.size() <= 0x7FFFFFFF);
    TFastStringStream stream(data);
    return PeekFormat(stream, static_cast<int32_t>(data.size()));
}

void ReadIntegerArray(TBagReader& reader, std::vector<int32_t>& items)
{
    const int32_t length = reader.ReadInteger();
    // The product is taken in 64 bits: 536870912 items need 2147483648 bytes, one more than
    // int32_t holds, and length * 4 below would overflow.
    if (length < 0 || static_cast<int64_t>(length) * 4 > 0x7FFFFFFF)
        throw EReadError(Format("ReadIntegerArray: Invalid element count: %d.", length));
    reader.CheckAvailable(length * 4);
    std::vector<int32_t> read;
    read.reserve(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i)
        read.push_back(reader.ReadInteger());
    // Swapped in last, so items keeps its old contents when reading fails.
    items.swap(read);
}
