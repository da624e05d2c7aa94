/*
 * Finds a resource by scanning the module's table in order, the first match winning, and copies
 * its bytes into a string.
 */
#include "tech/ClassReg/ModuleResources.h"

#include "tech/core/Exceptions.h"
#include "tech/core/Utf8.h"

const TResourceEntry* TModuleResources::Find(std::string_view type, std::string_view name) const
{
    for (size_t i = 0; i < Count; ++i)
        if (AnsiSameText(Entries[i].Type, type) && AnsiSameText(Entries[i].Name, name))
            return &Entries[i];
    return nullptr;
}

std::string TModuleResources::Load(std::string_view type, std::string_view name) const
{
    const TResourceEntry* entry = Find(type, name);
    if (!entry)
        throw Exception(Format("Resource \"%.*s\" of type %.*s not found in module \"%s\".",
                               static_cast<int>(name.size()), name.data(),
                               static_cast<int>(type.size()), type.data(),
                               ModuleName ? ModuleName : ""));
    // The explicit size keeps zero bytes inside binary data, which a conversion from a plain C
    // string would cut off.
    return std::string(reinterpret_cast<const char*>(entry->Data), entry->Size);
}
