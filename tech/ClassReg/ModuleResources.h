#pragma once
// Resources compiled into a library or program: the class descriptors ("CLASSINFO"), their
// binary properties ("BINARYPROP") and files carried as they are ("RCDATA").
// ox_class_descriptors() generates one table per target from the target's descriptor source
// file.

#include <cstddef>
#include <string>
#include <string_view>

struct TResourceEntry {
    const char* Type;
    const char* Name;
    const unsigned char* Data;
    size_t Size;
};

struct TModuleResources {
    const char* ModuleName;
    const TResourceEntry* Entries;
    size_t Count;

    // Names compare case-insensitively; null when absent.
    const TResourceEntry* Find(std::string_view type, std::string_view name) const;
    // The bytes, or the resource-not-found error.
    std::string Load(std::string_view type, std::string_view name) const;
};

inline constexpr char kClassInfoResource[] = "CLASSINFO";
inline constexpr char kBinaryPropResource[] = "BINARYPROP";
inline constexpr char kRawDataResource[] = "RCDATA";

// The resources of the library or program that calls it; every target that registers
// classes gets its own definition from ox_class_descriptors().
__attribute__((visibility("hidden"))) const TModuleResources& ThisModuleResources();
