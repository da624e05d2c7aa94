/*
 * Walks an ELF image from its identification bytes to the file header, the program headers, the
 * dynamic segment and the string table, and returns the library names found there. The bytes come
 * through TElfSource, so one parser serves both memory and files. ReadBlock and AddressToOffset
 * check ranges against the source's size before anything is read, because the sources themselves
 * don't check them. TLayout hides the file's class and byte order, and must be set before any
 * field wider than a byte is read. Malformed input ends in Fail, which raises.
 */
#include "kernel/ElfDependencies.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tech/core/FileUtils.h"

namespace {

constexpr uint16_t kTypeShared = 3;        // ET_DYN
constexpr uint16_t kManyHeaders = 0xFFFF;  // PN_XNUM: the count lives elsewhere
constexpr uint32_t kLoadSegment = 1;       // PT_LOAD
constexpr uint32_t kDynamicSegment = 2;    // PT_DYNAMIC
constexpr int64_t kTagNull = 0;
constexpr int64_t kTagNeeded = 1;
constexpr int64_t kTagStrTab = 5;
constexpr int64_t kTagStrSize = 10;

[[noreturn]] void Fail(const char* what)
{
    throw EElfError(Format("Invalid ELF file: %s.", what));
}

// Compares by subtraction because offset + count could wrap around for huge values from the file.
// With size 100, offset 90 and count 20, the test is 20 <= 10 and fails; the first condition keeps
// size - offset from going below zero.
bool Within(uint64_t offset, uint64_t count, uint64_t size)
{
    return offset <= size && count <= size - offset;
}

// Field reader for one file's class and byte order.
struct TLayout {
    bool Is64 = false;
    bool BigEndian = false;

    // Takes the most significant byte first whatever the file's order, so the host's own byte
    // order doesn't matter. The little-endian bytes 34 12 (hex) with width 2 are visited at index
    // 1, then 0, and give 0x1234.
    uint64_t Get(const uint8_t* p, int width) const
    {
        uint64_t v = 0;
        for (int i = 0; i < width; ++i) {
            const int index = BigEndian ? i : width - 1 - i;
            v = (v << 8) | p[index];
        }
        return v;
    }
    uint64_t Word(const uint8_t* p) const { return Get(p, Is64 ? 8 : 4); }
    int64_t SignedWord(const uint8_t* p) const
    {
        const uint64_t v = Word(p);
        if (Is64)
            return static_cast<int64_t>(v);
        // Narrowing to 32 bits first extends the sign: 0xFFFFFFFF becomes -1 and not 4294967295.
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
};

struct TSegment {
    uint64_t Offset = 0;
    uint64_t Address = 0;
    uint64_t FileSize = 0;
};

std::string ReadBlock(const TElfSource& source, uint64_t offset, uint64_t count, const char* what)
{
    // The check comes before the allocation, so a count taken from the file can't ask for more
    // memory than the file has bytes.
    if (!Within(offset, count, source.Size()))
        Fail(what);
    std::string block(static_cast<size_t>(count), '\0');
    if (count > 0)
        source.ReadAt(offset, block.data(), block.size());
    return block;
}

// The file offset of count bytes at a virtual address, within one loaded segment.
uint64_t AddressToOffset(const std::vector<TSegment>& loads, uint64_t address, uint64_t count,
                         uint64_t fileSize)
{
    // A segment with Address 0x1000, Offset 0x400 and FileSize 0x200 maps address 0x1080 to delta
    // 0x80 and file offset 0x480. The range must fit into the part of the segment that is stored
    // in the file; a segment that doesn't hold all of it is passed over and the next one tried.
    for (const TSegment& load : loads) {
        if (address < load.Address || load.Offset > fileSize)
            continue;
        const uint64_t delta = address - load.Address;
        if (delta > load.FileSize || count > load.FileSize - delta)
            continue;
        // Keeps load.Offset + delta within the file size, so the sum below can't wrap.
        if (delta > fileSize - load.Offset)
            continue;
        const uint64_t offset = load.Offset + delta;
        if (Within(offset, count, fileSize))
            return offset;
    }
    Fail("the string table lies outside the loaded segments");
}

// Holds a view and not a copy: the caller's bytes must stay alive as long as the source.
class TMemorySource final : public TElfSource {
public:
    explicit TMemorySource(std::string_view image) : image_(image) {}
    uint64_t Size() const override { return image_.size(); }
    void ReadAt(uint64_t offset, void* buffer, size_t count) const override
    {
        std::memcpy(buffer, image_.data() + offset, count);
    }

private:
    std::string_view image_;
};

class TFileSource final : public TElfSource {
public:
    explicit TFileSource(const std::string& fileName) : fileName_(fileName)
    {
        // O_NOFOLLOW refuses a symbolic link as the last part of the path. O_NONBLOCK keeps the
        // open of a named pipe from waiting for a writer, so that the fstat check below gets to
        // reject it.
        handle_ =
            TFileHandle(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!handle_.IsValid())
            throw EElfError(Format("Can't open file \"%s\": error %d.", fileName.c_str(), errno));
        struct stat st {};
        if (::fstat(handle_.Get(), &st) != 0 || !S_ISREG(st.st_mode))
            throw EElfError(Format("\"%s\" is not a file.", fileName.c_str()));
        // The size is taken once, and later range checks rely on it; a file that shrinks
        // afterwards is caught in ReadAt, where pread returns 0.
        size_ = static_cast<uint64_t>(st.st_size);
    }
    uint64_t Size() const override { return size_; }
    void ReadAt(uint64_t offset, void* buffer, size_t count) const override
    {
        auto* out = static_cast<char*>(buffer);
        while (count > 0) {
            // pread may deliver fewer bytes than asked, so the loop moves on by what arrived until
            // count is used up.
            const ssize_t n = ::pread(handle_.Get(), out, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)  // an error, or the file became shorter
                throw EElfError(Format("Can't read file \"%s\".", fileName_.c_str()));
            out += n;
            count -= static_cast<size_t>(n);
            offset += static_cast<uint64_t>(n);
        }
    }

private:
    std::string fileName_;
    TFileHandle handle_;
    uint64_t size_ = 0;
};

}  // namespace

std::vector<std::string> ReadElfNeeded(const TElfSource& source)
{
    const uint64_t fileSize = source.Size();
    if (fileSize < 16)
        Fail("the file is too short");
    // These 16 bytes have the same layout in both classes and tell how to read the rest, so they
    // are examined before the full header.
    uint8_t ident[16];
    source.ReadAt(0, ident, sizeof ident);
    if (std::memcmp(ident,
                    "\x7F"
                    "ELF",
                    4) != 0)
        Fail("no ELF signature");
    TLayout layout;
    if (ident[4] != 1 && ident[4] != 2)
        Fail("unknown file class");
    if (ident[5] != 1 && ident[5] != 2)
        Fail("unknown byte order");
    if (ident[6] != 1)
        Fail("unknown version");
    layout.Is64 = ident[4] == 2;
    layout.BigEndian = ident[5] == 2;

    const uint64_t headerSize = layout.Is64 ? 64 : 52;
    const std::string header = ReadBlock(source, 0, headerSize, "the file header is cut short");
    const auto* h = reinterpret_cast<const uint8_t*>(header.data());
    if (layout.Get(h + 16, 2) != kTypeShared)
        Fail("not a shared library");
    // The field positions differ because the address-sized fields widen from 4 to 8 bytes, which
    // shifts what follows them.
    const uint64_t phOffset = layout.Word(h + (layout.Is64 ? 32 : 28));
    const uint64_t phEntrySize = layout.Get(h + (layout.Is64 ? 54 : 42), 2);
    const uint64_t phCount = layout.Get(h + (layout.Is64 ? 56 : 44), 2);
    const uint64_t phMinSize = layout.Is64 ? 56 : 32;
    if (phCount == 0)
        Fail("no program headers");
    if (phCount == kManyHeaders)
        Fail("too many program headers");
    // Larger entries are accepted, as the loop steps by phEntrySize; with smaller ones the field
    // reads would run past the end of the table.
    if (phEntrySize < phMinSize)
        Fail("program header entries are too small");
    // Both factors are 16-bit fields, so the product can't overflow 64 bits.
    const std::string table = ReadBlock(source, phOffset, phCount * phEntrySize,
                                        "the program headers lie outside the file");

    std::vector<TSegment> loads;
    bool haveDynamic = false;
    TSegment dynamic;
    for (uint64_t i = 0; i < phCount; ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(table.data() + i * phEntrySize);
        const auto type = static_cast<uint32_t>(layout.Get(p, 4));
        if (type != kLoadSegment && type != kDynamicSegment)
            continue;
        TSegment segment;
        // ELF64 puts the segment flags right after the type, so its offsets aren't simply those of
        // ELF32 doubled.
        if (layout.Is64) {
            segment.Offset = layout.Get(p + 8, 8);
            segment.Address = layout.Get(p + 16, 8);
            segment.FileSize = layout.Get(p + 32, 8);
        } else {
            segment.Offset = layout.Get(p + 4, 4);
            segment.Address = layout.Get(p + 8, 4);
            segment.FileSize = layout.Get(p + 16, 4);
        }
        if (type == kLoadSegment) {
            loads.push_back(segment);
        } else {
            if (haveDynamic)
                Fail("more than one dynamic segment");
            haveDynamic = true;
            dynamic = segment;
        }
    }
    if (!haveDynamic)
        Fail("no dynamic segment");

    const uint64_t entrySize = layout.Is64 ? 16 : 8;
    const std::string entries = ReadBlock(source, dynamic.Offset, dynamic.FileSize,
                                          "the dynamic segment lies outside the file");
    // Offsets are collected first and resolved after the loop, since needed entries may come
    // before the one that gives the string table.
    std::vector<uint64_t> nameOffsets;
    bool haveStrTab = false, haveStrSize = false, terminated = false;
    uint64_t strTab = 0, strSize = 0;
    // A partial entry at the end is ignored; if no null tag came before it, the missing end marker
    // raises below.
    for (uint64_t at = 0; at + entrySize <= entries.size(); at += entrySize) {
        const auto* d = reinterpret_cast<const uint8_t*>(entries.data() + at);
        const int64_t tag = layout.SignedWord(d);
        // An entry is a tag and a value of equal width, so the value starts at byte 8 of 16 or
        // byte 4 of 8.
        const uint64_t value = layout.Word(d + entrySize / 2);
        if (tag == kTagNull) {
            terminated = true;
            break;
        }
        if (tag == kTagNeeded) {
            nameOffsets.push_back(value);
        } else if (tag == kTagStrTab) {
            if (haveStrTab)
                Fail("more than one string table");
            haveStrTab = true;
            strTab = value;
        } else if (tag == kTagStrSize) {
            if (haveStrSize)
                Fail("more than one string table size");
            haveStrSize = true;
            strSize = value;
        }
    }
    if (!terminated)
        Fail("the dynamic segment has no end marker");
    // Returns before the string table is asked for, so a library that needs nothing may lack one.
    if (nameOffsets.empty())
        return {};
    if (!haveStrTab || !haveStrSize)
        Fail("needed libraries without a string table");

    // The string table is given by its virtual address, unlike the dynamic segment, which was read
    // by file offset; hence the load segments collected above.
    const uint64_t strOffset = AddressToOffset(loads, strTab, strSize, fileSize);
    const std::string strings =
        ReadBlock(source, strOffset, strSize, "the string table lies outside the file");
    std::vector<std::string> names;
    names.reserve(nameOffsets.size());
    for (const uint64_t offset : nameOffsets) {
        if (offset >= strings.size())
            Fail("a library name lies outside the string table");
        // The window has room for the longest name and its terminator: 255 characters put the zero
        // at index 255, the last one seen. With 256 characters no zero is in the window and the
        // name is refused, as is one cut off by the table's end.
        const std::string_view rest =
            std::string_view(strings).substr(static_cast<size_t>(offset), kMaxElfNeededName + 1);
        const size_t end = rest.find('\0');
        if (end == std::string_view::npos)
            Fail("a library name is unterminated or too long");
        if (end == 0)
            Fail("a library name is empty");
        names.emplace_back(rest.substr(0, end));
    }
    return names;
}

std::vector<std::string> ReadElfNeeded(std::string_view image)
{
    // The temporary source lives until the call returns, and the names are copies, so the result
    // doesn't depend on the image.
    return ReadElfNeeded(TMemorySource(image));
}

std::vector<std::string> ReadElfNeededFromFile(const std::string& fileName)
{
    return ReadElfNeeded(TFileSource(fileName));
}
