#pragma once
// The engine's on-disk structure 12 (Firebird 3) as the program reads it without the engine:
// the page types, where each field lies, and the figures that follow from the page size. Every
// reader of the engine's pages takes them from here. The engine makes pages of 4, 8 and 16 KiB
// only (it rounds any other size it is asked for to one of them); the tests prove each figure
// against files it wrote at each of them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace Ods {

inline constexpr uint16_t kVersion = 0x800C;  // 12, with the flag of the engine's own line

// Every page begins with its type and flags; what its type keeps follows from byte 16.
inline constexpr size_t kPageFlagsAt = 1;
inline constexpr size_t kPageHeaderSize = 16;
inline constexpr unsigned char kHeaderPage = 1, kInventoryPage = 3, kPointerPage = 4, kDataPage = 5;

// The header page (page 0). Each transaction number has its low 32 bits in the first fields and
// its high 16 bits in a word of its own from byte 124 on; the attachments' counter its high 32
// bits at 120.
inline constexpr size_t kHeaderPageSizeAt = 16;
inline constexpr size_t kHeaderVersionAt = 18;
inline constexpr size_t kHeaderPageListAt = 20;  // the first pointer page of the page list
inline constexpr size_t kHeaderNextPageAt = 24;  // a page the header goes on at
inline constexpr size_t kHeaderOldestAt = 28;    // the oldest interesting transaction
inline constexpr size_t kHeaderOldestActiveAt = 32;
inline constexpr size_t kHeaderNextAt = 36;  // the last transaction number handed out
inline constexpr size_t kHeaderFlagsAt = 42;
inline constexpr size_t kHeaderAttachmentAt = 52;  // the last attachment's number
inline constexpr size_t kHeaderOldestSnapshotAt = 72;
inline constexpr size_t kHeaderAttachmentHighAt = 120;
inline constexpr size_t kHeaderNextHighAt = 124;
inline constexpr size_t kHeaderOldestHighAt = 126;
inline constexpr size_t kHeaderOldestActiveHighAt = 128;
inline constexpr size_t kHeaderOldestSnapshotHighAt = 130;
inline constexpr size_t kHeaderBytes = 132;  // its fields; its entries follow
// The header's entries: a type, a length and that many bytes each, up to one of type 0. A
// database in further files names each in an entry of its own (the last page each holds in
// another).
inline constexpr unsigned char kHeaderEntryEnd = 0, kHeaderEntryFile = 2;
inline constexpr uint16_t kFlagCryptChanging = 0x4, kFlagReadOnly = 0x20, kFlagEncrypted = 0x40;
inline constexpr uint16_t kBackupMask = 0xC00;  // its changes go to a delta file while locked

// Inventory pages: the next one's number, then two bits a transaction, the lowest number in the
// lowest bits.
inline constexpr size_t kInventoryNextAt = 16;
inline constexpr size_t kInventoryBitsAt = 20;
inline constexpr unsigned kStateActive = 0, kStateLimbo = 1, kStateDead = 2, kStateCommitted = 3;

// Pointer pages of a table: its place among the table's pointer pages, the next one, the count
// of slots in use, the table; then a data page's number a slot, and past the room for them a
// byte of marks a slot.
inline constexpr size_t kPointerSequenceAt = 16;
inline constexpr size_t kPointerNextAt = 20;
inline constexpr size_t kPointerCountAt = 24;
inline constexpr size_t kPointerRelationAt = 26;
inline constexpr size_t kPointerPagesAt = 32;
inline constexpr unsigned char kMarkFull = 1, kMarkLarge = 2, kMarkSecondary = 8, kMarkEmpty = 16;
// The engine names the data pages of a table a whole extent at a time.
inline constexpr size_t kPagesInExtent = 8;

// Data pages: their place among their table's data pages, the table, the count of slots, then
// an offset and a length a slot; the page's own flags at kPageFlagsAt.
inline constexpr size_t kDataSequenceAt = 16;
inline constexpr size_t kDataRelationAt = 20;
inline constexpr size_t kDataCountAt = 22;
inline constexpr size_t kDataSlotsAt = 24;
inline constexpr size_t kDataSlotSize = 4;
inline constexpr size_t kDataPageHeadSize = 28;  // with room for one slot
inline constexpr unsigned char kDataFull = 2, kDataLarge = 4, kDataSecondary = 16;

// Records: the transaction's number, its flags at byte 10, the data from byte 13; with
// kRecordLongNumber the number's high 16 bits at byte 14 and the data from byte 16.
inline constexpr size_t kRecordFlagsAt = 10;
inline constexpr size_t kRecordHighAt = 14;
inline constexpr size_t kRecordHeaderSize = 13;
inline constexpr size_t kLongRecordHeaderSize = 16;
inline constexpr uint16_t kRecordDeleted = 1, kRecordChained = 2, kRecordFragment = 4,
                          kRecordIncomplete = 8, kRecordBlob = 16, kRecordDelta = 32,
                          kRecordDamaged = 128, kRecordLongNumber = 1024;

// A row of the engine's page list (relation 0) unpacked: its null flags, then the page, the
// relation, the sequence among the relation's pages of that type, and the type.
inline constexpr size_t kRowNullFlagsAt = 0;
inline constexpr size_t kRowPageAt = 4;
inline constexpr size_t kRowRelationAt = 8;
inline constexpr size_t kRowSequenceAt = 12;
inline constexpr size_t kRowTypeAt = 16;
inline constexpr size_t kRowSize = 18;

template <typename T>
T Get(const unsigned char* bytes, size_t at)
{
    T value{};
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
}

// A number of 48 bits: the low 32 at lowAt, the high 16 at highAt.
inline uint64_t Number(const unsigned char* bytes, size_t lowAt, size_t highAt)
{
    return Get<uint32_t>(bytes, lowAt) | uint64_t{Get<uint16_t>(bytes, highAt)} << 32;
}

// A record's transaction number.
inline uint64_t RecordTransaction(const unsigned char* record, size_t length, uint16_t flags)
{
    uint64_t transaction = Get<uint32_t>(record, 0);
    if ((flags & kRecordLongNumber) && length >= kRecordHighAt + 2)
        transaction |= uint64_t{Get<uint16_t>(record, kRecordHighAt)} << 32;
    return transaction;
}

// Calls f(line, record, length, flags) for each record of a data page whose slot lies within
// the page.
template <typename F>
void ForEachLine(const unsigned char* page, size_t pageSize, F f)
{
    // (Not "slots": Qt's keyword macro would take it where windows' code includes this.)
    const size_t lines = std::min<size_t>(Get<uint16_t>(page, kDataCountAt),
                                          (pageSize - kDataSlotsAt) / kDataSlotSize);
    for (size_t i = 0; i < lines; ++i) {
        const size_t offset = Get<uint16_t>(page, kDataSlotsAt + kDataSlotSize * i);
        const size_t length = Get<uint16_t>(page, kDataSlotsAt + kDataSlotSize * i + 2);
        if (offset == 0 || length < kRecordHeaderSize || offset + length > pageSize)
            continue;
        const unsigned char* record = page + offset;
        f(i, record, length, Get<uint16_t>(record, kRecordFlagsAt));
    }
}

}  // namespace Ods

// The figures of one page size the engine makes.
struct TPageLayout {
    size_t PageSize = 0;
    // The data pages a pointer page names: as many as its room holds at four bytes and a byte of
    // marks each, in whole extents.
    size_t DataPagesPerPointer = 0;
    // The transactions an inventory page holds, four a byte.
    uint64_t TransactionsPerInventory = 0;
    // The records a data page numbers: as many as its slots and the smallest records allow. A
    // record's number is its page's place times this, and its line.
    uint64_t RecordsPerDataPage = 0;

    // Where the marks of a pointer page's slot lie.
    constexpr size_t PointerMarkAt(size_t slot) const
    {
        return Ods::kPointerPagesAt + 4 * DataPagesPerPointer + slot;
    }
    // The layout of a page size the engine makes (4, 8 or 16 KiB), else none.
    static constexpr std::optional<TPageLayout> Of(size_t pageSize)
    {
        if (pageSize != 4096 && pageSize != 8192 && pageSize != 16384)
            return std::nullopt;
        TPageLayout layout;
        layout.PageSize = pageSize;
        const size_t room = (pageSize - Ods::kPointerPagesAt) * 8 / (32 + 8);
        layout.DataPagesPerPointer = room - room % Ods::kPagesInExtent;
        layout.TransactionsPerInventory = (pageSize - Ods::kInventoryBitsAt) * 4;
        layout.RecordsPerDataPage =
            (pageSize - Ods::kDataPageHeadSize) / (Ods::kDataSlotSize + Ods::kRecordHeaderSize);
        return layout;
    }
    // The layout of the database whose header page's first bytes these are (at least
    // Ods::kHeaderBytes of them); none when they are no header of structure 12 or of a page size
    // the engine makes.
    static std::optional<TPageLayout> OfHeader(const unsigned char* bytes, size_t size);
};
