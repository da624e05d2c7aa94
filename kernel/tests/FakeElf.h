/*
 * Builds, in memory, a tiny ELF image of either word size and byte order. MakeFakeElf first fixes
 * the offsets of the parts, then sizes the image and writes header, segments and dynamic entries
 * through Put and PutWord, which read Is64 and BigEndian to choose width and order. The result
 * keeps the offsets beside the bytes, so a test can find a field again and overwrite it.
 */
#pragma once
// Minimal ELF shared objects for the tests: a file header, one loaded segment over the whole
// file, a dynamic segment with DT_NEEDED entries and a string table. Nothing in them runs.

#include <cstdint>
#include <string>
#include <vector>

struct TFakeElfOptions {
    bool Is64 = true;
    bool BigEndian = false;
};

struct TFakeElf {
    std::string Image;
    bool Is64 = true;
    bool BigEndian = false;
    uint64_t HeaderSize = 0;
    uint64_t PhOffset = 0;  // the loaded segment's header, then the dynamic one's
    uint64_t PhEntrySize = 0;
    uint64_t DynamicOffset = 0;  // DT_NEEDED entries, DT_STRTAB, DT_STRSZ, DT_NULL
    uint64_t DynEntrySize = 0;
    uint64_t StringsOffset = 0;
    uint64_t StringsSize = 0;
    uint64_t LoadAddress = 0;  // the virtual address of file offset 0

    // Overwrites bytes that are already there and does not grow Image, so at + width must lie
    // within it. For the value 62 in two bytes, little-endian gives 3E 00 and big-endian 00 3E.
    void Put(uint64_t at, uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (BigEndian ? width - 1 - i : i);
            Image[at + static_cast<uint64_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
        }
    }
    // In a 32-bit image the upper half of the value is dropped.
    void PutWord(uint64_t at, uint64_t value) { Put(at, value, Is64 ? 8 : 4); }
    // Offsets of fields of the file header and of the program headers.
    uint64_t PhOffsetField() const { return Is64 ? 32 : 28; }
    uint64_t PhEntrySizeField() const { return Is64 ? 54 : 42; }
    uint64_t PhCountField() const { return Is64 ? 56 : 44; }
    uint64_t SegmentOffsetField(int segment) const
    {
        return PhOffset + PhEntrySize * static_cast<uint64_t>(segment) + (Is64 ? 8 : 4);
    }
    uint64_t SegmentAddressField(int segment) const
    {
        return PhOffset + PhEntrySize * static_cast<uint64_t>(segment) + (Is64 ? 16 : 8);
    }
    uint64_t SegmentFileSizeField(int segment) const
    {
        return PhOffset + PhEntrySize * static_cast<uint64_t>(segment) + (Is64 ? 32 : 16);
    }
    uint64_t DynEntry(int index) const
    {
        return DynamicOffset + DynEntrySize * static_cast<uint64_t>(index);
    }
};

inline TFakeElf MakeFakeElf(const std::vector<std::string>& needed, TFakeElfOptions options = {})
{
    TFakeElf elf;
    elf.Is64 = options.Is64;
    elf.BigEndian = options.BigEndian;
    elf.HeaderSize = elf.Is64 ? 64 : 52;
    elf.PhEntrySize = elf.Is64 ? 56 : 32;
    elf.DynEntrySize = elf.Is64 ? 16 : 8;
    elf.LoadAddress = 0x10000;
    elf.PhOffset = elf.HeaderSize;
    elf.DynamicOffset = elf.PhOffset + 2 * elf.PhEntrySize;
    // The three extra entries are DT_STRTAB, DT_STRSZ and DT_NULL; keep this in step with the
    // entry calls below, or the last ones run into the strings. With one name in a 64-bit image
    // the entries start at 64 + 2 * 56 = 176 and the strings at 176 + 4 * 16 = 240.
    const uint64_t dynCount = needed.size() + 3;
    elf.StringsOffset = elf.DynamicOffset + dynCount * elf.DynEntrySize;
    // Offset 0 of a string table is the empty name, so the first real name starts at 1.
    std::string strings(1, '\0');
    std::vector<uint64_t> nameOffsets;
    for (const std::string& name : needed) {
        nameOffsets.push_back(strings.size());
        strings += name;
        strings += '\0';
    }
    elf.StringsSize = strings.size();
    // The bytes must exist before Put writes into them.
    elf.Image.assign(elf.StringsOffset, '\0');
    elf.Image += strings;

    // The literal is split because E is a hex digit and would be read as part of the \x7F escape.
    elf.Image.replace(0, 4,
                      "\x7F"
                      "ELF");
    elf.Image[4] = elf.Is64 ? 2 : 1;
    elf.Image[5] = elf.BigEndian ? 2 : 1;
    elf.Image[6] = 1;
    elf.Put(16, 3, 2);  // ET_DYN
    elf.Put(18, elf.Is64 ? 62 : 3, 2);
    elf.Put(20, 1, 4);
    elf.PutWord(elf.PhOffsetField(), elf.PhOffset);
    elf.Put(elf.Is64 ? 52 : 40, elf.HeaderSize, 2);
    elf.Put(elf.PhEntrySizeField(), elf.PhEntrySize, 2);
    elf.Put(elf.PhCountField(), 2, 2);

    const uint64_t size = elf.Image.size();
    const auto segment = [&](int index, uint32_t type, uint64_t offset, uint64_t fileSize) {
        elf.Put(elf.PhOffset + elf.PhEntrySize * static_cast<uint64_t>(index), type, 4);
        elf.PutWord(elf.SegmentOffsetField(index), offset);
        elf.PutWord(elf.SegmentAddressField(index), elf.LoadAddress + offset);
        elf.PutWord(elf.SegmentFileSizeField(index), fileSize);
    };
    segment(0, 1, 0, size);                                         // PT_LOAD
    segment(1, 2, elf.DynamicOffset, dynCount * elf.DynEntrySize);  // PT_DYNAMIC

    int index = 0;
    const auto entry = [&](uint64_t tag, uint64_t value) {
        elf.PutWord(elf.DynEntry(index), tag);
        // The value follows a tag of one word: 8 bytes on in a 64-bit entry, 4 in a 32-bit one.
        elf.PutWord(elf.DynEntry(index) + elf.DynEntrySize / 2, value);
        ++index;
    };
    for (const uint64_t offset : nameOffsets)
        entry(1, offset);                           // DT_NEEDED
    // This is a virtual address, not a file offset: a reader has to map it back through the loaded
    // segment. The nonzero LoadAddress keeps the two apart, 0x100F0 against 240 in the example
    // above.
    entry(5, elf.LoadAddress + elf.StringsOffset);  // DT_STRTAB
    entry(10, elf.StringsSize);                     // DT_STRSZ
    entry(0, 0);                                    // DT_NULL
    return elf;
}
