#pragma once
// The libraries a shared library needs, read from its ELF dynamic segment (the DT_NEEDED
// entries) without loading it. The file is outside input: every offset and size is checked
// against the file, and anything malformed raises EElfError.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tech/core/Exceptions.h"

class EElfError : public Exception {
public:
    using Exception::Exception;
};

// Longest library name accepted, the longest file name the system allows.
inline constexpr size_t kMaxElfNeededName = 255;

// Random access to the bytes of an ELF file.
class TElfSource {
public:
    virtual ~TElfSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly count bytes at offset; offset + count <= Size() is checked by the caller.
    virtual void ReadAt(uint64_t offset, void* buffer, size_t count) const = 0;
};

// The DT_NEEDED names in the order of the dynamic segment; empty for a library without one.
// ELF32 and ELF64 of either byte order; the file must be a shared object (ET_DYN).
std::vector<std::string> ReadElfNeeded(const TElfSource& source);
std::vector<std::string> ReadElfNeeded(std::string_view image);
// Reads only the headers, the dynamic segment and the string table of the file.
std::vector<std::string> ReadElfNeededFromFile(const std::string& fileName);
