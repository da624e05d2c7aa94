#pragma once
// Reading bags: fields are read back positionally, each one checked against the data left;
// the pocket is never consulted.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tech/bag/BagProcessor.h"
#include "tech/core/Streams.h"

class TObject;
class TMetaClass;

class TBagReader : public TBagProcessor {
public:
    // Reads and checks the header of a bag that starts at the stream's position and lies
    // within the next size bytes.
    TBagReader(TStream& stream, int32_t size);
    ~TBagReader() override;

    int32_t ReadInteger();
    uint32_t ReadCardinal();
    std::string ReadString();
    uint16_t ReadFormat();
    // Clears list first, and again when reading fails.
    void ReadStrings(std::vector<std::string>& list);
    uint8_t ReadByte();
    uint16_t ReadWord();
    bool ReadBoolean();
    int64_t ReadInt64();
    double ReadDouble();
    float ReadSingle();
    // Copies the block into dest at dest's position.
    void ReadBinary(TStream& dest);
    int64_t ReadID();
    int64_t ReadSID();
    TDateTime ReadDateTime();

    // A reader of the nested bag at the current position; read it, commit it, free it.
    std::unique_ptr<TBagReader> ReadObject();
    // The nested bag into obj (its format name is not compared with obj's class).
    void ReadStorable(TObject& obj);
    void SkipObject();
    // A polymorphic member: a new instance of the class registered under the nested bag's
    // format name, refused unless that class descends from base.
    std::unique_ptr<TObject> ReadPolymorphic(const TMetaClass& base);
    template <class B>
    std::unique_ptr<B> ReadPolymorphic();
    // A new instance of the class registered under this bag's format name (checked against
    // base before it is constructed), loaded from this reader; the caller commits.
    std::unique_ptr<TObject> LoadNewObject(const TMetaClass& base);

    int32_t GetAvailable() const;
    void CheckAvailable(int32_t n) const;
    // Moves to the end of the bag, skipping unread data and the pocket.
    void Commit() override;

    int32_t TotalSize() const { return totalSize_; }
    int32_t DataSize() const { return dataSize_; }

    // Header checks as in the constructor; the stream's position is restored, also on failure.
    // bagSize is the whole bag's length, header included.
    static void PeekFormatAndSize(TStream& stream, int32_t size, std::string& formatName,
                                  int32_t& bagSize);
    static std::string PeekFormat(TStream& stream, int32_t size);
    static std::string PeekFormatOfString(const std::string& data);

private:
    int32_t totalSize_ = 0;
    int32_t dataSize_ = 0;
};

template <class B>
std::unique_ptr<B> TBagReader::ReadPolymorphic()
{
    std::unique_ptr<TObject> obj = ReadPolymorphic(B::StaticClass());
    B* typed = dynamic_cast<B*>(obj.get());
    OX_ASSERT(typed != nullptr);
    obj.release();
    return std::unique_ptr<B>(typed);
}

// Reads an integer array written by WriteIntegerArray; the count is checked against the data
// left before anything is reserved.
void ReadIntegerArray(TBagReader& reader, std::vector<int32_t>& items);
