#pragma once
// Headers of stored objects as the storage lists them, and catalogs: owning lists of
// headers, the client's view of a folder or of a selection.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mod/oxelSystem/Identifiers.h"

using TDateTime = double;

// How a client's save treats a copy stored meanwhile by someone else.
enum TCheckVersionFlag : uint8_t {
    cvfCheckStoredVersion = 0,   // send the object's version; the server refuses a stale one
    cvfIgnoreStoredVersion = 1,  // send version 0 and overwrite
};

struct ToxHeader {
    TID ID = 0;
    TID ContainerID = 0;
    std::string Name;
    std::string ClassName;  // the registry name of the object's class (its bag's format name)
    TDateTime CreateDate = 0;
    TDateTime ChangeDate = 0;
    int32_t BagSize = 0;             // bytes of the stored bag
    bool HasSecurity = false;        // the object carries access rules of its own
    bool HasNestedSecurity = false;  // some object inside it does

    int32_t Size() const { return BagSize; }

    // ID, ContainerID (Int64), Name, ClassName (sized strings), CreateDate, ChangeDate (8
    // bytes each), BagSize (Int32), HasSecurity, HasNestedSecurity (1 byte each): 46 bytes
    // plus the names. A failing load leaves the header as it was.
    void SaveData(TStream& s) const;
    void LoadData(TInputStream& input);
    void Assign(const ToxHeader& source) { *this = source; }
    std::unique_ptr<ToxHeader> Clone() const { return std::make_unique<ToxHeader>(*this); }
};

using ToxHeaderArray = std::vector<ToxHeader*>;

class ToxCatalog {
public:
    ToxCatalog() = default;
    ToxCatalog(const ToxCatalog&) = delete;
    ToxCatalog& operator=(const ToxCatalog&) = delete;

    // Appends a copy; the caller keeps its header.
    ToxHeader& Add(const ToxHeader& header);
    void Clear() { headers_.clear(); }
    int GetHeaderCount() const { return static_cast<int>(headers_.size()); }
    // "Bad header index %d (max %d)." for an index out of range.
    ToxHeader& GetHeaders(int index);
    const ToxHeader& GetHeaders(int index) const;

    int GetIndexOf(TID id) const;
    bool Contains(TID id) const { return GetIndexOf(id) != -1; }
    int GetIndexOfName(std::string_view name) const;  // ignoring case
    TIDArray GetObjectIDs() const;
    // The catalog's own headers, not copies.
    ToxHeaderArray GetHeaderArray() const;

    void Delete(int index);
    bool DeleteByID(TID id);
    // Removes the header without freeing it; it must be one of this catalog's.
    std::unique_ptr<ToxHeader> Extract(const ToxHeader* header);
    // Copies the fields of header into the header at index (the object stays the same).
    void Replace(int index, const ToxHeader& header);
    void AddHeadersFromCatalog(const ToxCatalog& other);
    void Assign(const ToxCatalog& other);

private:
    void CheckIndex(int index) const;

    std::vector<std::unique_ptr<ToxHeader>> headers_;
};
