#pragma once
// Bags: the serialised form of one object. A bag is a self-delimiting block (magic, format
// name, sizes) holding the object's fields as bare stream fields in write order, followed by
// an optional index of the fields (the pocket). Objects may contain nested bags.

#include <cstdint>
#include <string>

class TStream;
class TBagWriter;
class TBagReader;

inline constexpr int32_t kBagMagic = 0x1A474142;        // "BAG\x1A"
inline constexpr int32_t kPocketMagic = 0x1A4B4350;     // "PCK\x1A"
inline constexpr int32_t kStickerElement = 0x4D454C45;  // "ELEM"
inline constexpr int32_t kStickerObject = 0x204A424F;   // "OBJ "

enum TPocketFlag : uint8_t {
    pfWritePocket = 0,  // the pocket follows the data
    pfNoPocket = 1,     // the bag ends after its data
};

// Common part of bag readers and writers: the stream (not owned), the data start and the
// open/committed state. A nested reader or writer works on its parent's stream; the parent
// must not be used until the nested one is committed or freed.
class TBagProcessor {
public:
    enum TState : int { bsNew = 0, bsOpen = 1, bsCommitted = 2 };

    virtual ~TBagProcessor();
    TBagProcessor(const TBagProcessor&) = delete;
    TBagProcessor& operator=(const TBagProcessor&) = delete;

    virtual void Commit() {}

    const std::string& FormatName() const { return formatName_; }
    TState State() const { return state_; }
    TStream& Stream() const { return stream_; }
    // Position relative to the data area.
    int32_t GetPosition() const;

protected:
    explicit TBagProcessor(TStream& stream) : stream_(stream) {}

    // Nested processors: the parent refuses work while a child is open.
    void AttachChild(TBagProcessor& child);
    void CheckNoOpenChild() const;
    void DetachFromParent();

    TStream& stream_;
    int64_t dataStart_ = 0;
    std::string formatName_;
    TState state_ = bsNew;

private:
    TBagProcessor* parent_ = nullptr;
    TBagProcessor* openChild_ = nullptr;
};

// Implemented by every object that saves itself as a bag.
class IStorable {
public:
    virtual ~IStorable() = default;
    virtual void SaveData(TBagWriter& writer) const = 0;
    virtual void LoadData(TBagReader& reader) = 0;
};

// Refuses data written by a newer program version: raises "Неизвестный формат данных. ..."
// unless condition holds (callers pass Version <= current version).
void CheckFormat(bool condition);
