#pragma once
// Writing bags: each element records a sticker (kind, names, position) for the pocket and
// writes its value bare into the data area.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tech/bag/BagProcessor.h"
#include "tech/core/Streams.h"

class TObject;

struct TSticker {
    int32_t Kind = 0;
    int32_t Position = 0;  // from the start of the data area of the bag holding the sticker
    std::vector<std::string> Strings;  // type code and element name; the name for OBJ
};

struct TPocket {
    std::vector<TSticker> Stickers;
};

class TBagWriter : public TBagProcessor {
public:
    // Writes the header at the stream's position; the stream must be seekable.
    TBagWriter(TStream& stream, std::string formatName, TPocketFlag pocketFlag = pfWritePocket);
    ~TBagWriter() override;

    void WriteInteger(int32_t value, std::string_view name);
    void WriteCardinal(uint32_t value, std::string_view name);
    void WriteString(const std::string& value, std::string_view name);
    void WriteFormat(uint16_t version);
    void WriteStrings(const std::vector<std::string>& list, std::string_view name);
    void WriteByte(uint8_t value, std::string_view name);
    void WriteWord(uint16_t value, std::string_view name);
    void WriteBoolean(bool value, std::string_view name);
    void WriteInt64(int64_t value, std::string_view name);
    void WriteDouble(double value, std::string_view name);
    void WriteSingle(float value, std::string_view name);
    // The source's size, then the whole source from its beginning.
    void WriteBinary(TStream& source, std::string_view name);
    void WriteID(int64_t value, std::string_view name);
    void WriteSID(int64_t value, std::string_view name);
    void WriteDateTime(TDateTime value, std::string_view name);

    // A nested bag at the current position with this writer's pocket flag. Write into it
    // and commit it before writing anything more here.
    std::unique_ptr<TBagWriter> WriteObject(const std::string& formatName, std::string_view name);
    // The object's bag (named after its class without "T") as a nested bag.
    void WriteStorable(const TObject& obj, std::string_view name);

    void AddSticker(int32_t kind, std::vector<std::string> strings);
    // Writes the pocket (unless pfNoPocket) and patches the header's sizes.
    void Commit() override;

    TPocketFlag PocketFlag() const { return pocketFlag_; }
    const TPocket& Pocket() const { return pocket_; }

private:
    void AddElement(const char* typeCode, std::string_view name);

    TPocket pocket_;
    TPocketFlag pocketFlag_;
};

// An integer array: an INT element "Length(<name>)", then one INT element "<name>[i]" per item.
void WriteIntegerArray(TBagWriter& writer, const std::vector<int32_t>& items,
                       std::string_view name);
