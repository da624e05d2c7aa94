/*
 * Streams headers field by field and keeps catalogs as vectors of separately allocated headers.
 * Lookups are linear scans that give the first match or -1. Since each header has its own
 * allocation, references and pointers handed out by Add, GetHeaders and GetHeaderArray survive
 * growth of the vector; they end when that header is deleted or the catalog is cleared or
 * destroyed.
 */
#include "mod/oxelSystem/ObjectHeaders.h"

#include <algorithm>

#include "tech/core/Streams.h"
#include "tech/core/MiscUtils.h"

void ToxHeader::SaveData(TStream& s) const
{
    WriteStreamID(s, ID);
    WriteStreamID(s, ContainerID);
    WriteStreamSizedString(s, Name);
    WriteStreamSizedString(s, ClassName);
    WriteStreamDateTime(s, CreateDate);
    WriteStreamDateTime(s, ChangeDate);
    WriteStreamInteger(s, BagSize);
    WriteStreamBoolean(s, HasSecurity);
    WriteStreamBoolean(s, HasNestedSecurity);
}

void ToxHeader::LoadData(TInputStream& input)
{
    // Filled in SaveData's order as a local object, so a read that raises midway leaves the target
    // untouched.
    ToxHeader h;
    h.ID = ReadInputID(input);
    h.ContainerID = ReadInputID(input);
    h.Name = input.ReadString();
    h.ClassName = input.ReadString();
    h.CreateDate = input.ReadDateTime();
    h.ChangeDate = input.ReadDateTime();
    h.BagSize = input.ReadInteger();
    h.HasSecurity = input.ReadBoolean();
    h.HasNestedSecurity = input.ReadBoolean();
    *this = std::move(h);
}

ToxHeader& ToxCatalog::Add(const ToxHeader& header)
{
    headers_.push_back(header.Clone());
    return *headers_.back();
}

void ToxCatalog::CheckIndex(int index) const
{
    // In a catalog of three, 0 to 2 pass and 3 raises "Bad header index 3 (max 3).", the bracketed
    // number being the count.
    if (index < 0 || index >= GetHeaderCount())
        throw Exception(Format("Bad header index %d (max %d).", index, GetHeaderCount()));
}

ToxHeader& ToxCatalog::GetHeaders(int index)
{
    CheckIndex(index);
    return *headers_[static_cast<size_t>(index)];
}

const ToxHeader& ToxCatalog::GetHeaders(int index) const
{
    CheckIndex(index);
    return *headers_[static_cast<size_t>(index)];
}

int ToxCatalog::GetIndexOf(TID id) const
{
    for (size_t i = 0; i < headers_.size(); ++i)
        if (headers_[i]->ID == id)
            return static_cast<int>(i);
    return -1;
}

int ToxCatalog::GetIndexOfName(std::string_view name) const
{
    for (size_t i = 0; i < headers_.size(); ++i)
        if (SameAnsiUpper(headers_[i]->Name, name))
            return static_cast<int>(i);
    return -1;
}

TIDArray ToxCatalog::GetObjectIDs() const
{
    TIDArray ids;
    ids.reserve(headers_.size());
    for (const auto& h : headers_)
        ids.push_back(h->ID);
    return ids;
}

ToxHeaderArray ToxCatalog::GetHeaderArray() const
{
    ToxHeaderArray out;
    out.reserve(headers_.size());
    for (const auto& h : headers_)
        out.push_back(h.get());
    return out;
}

void ToxCatalog::Delete(int index)
{
    CheckIndex(index);
    // Frees the header and moves the later ones down by one, so indexes held from before the call
    // no longer fit.
    headers_.erase(headers_.begin() + index);
}

bool ToxCatalog::DeleteByID(TID id)
{
    const int index = GetIndexOf(id);
    if (index == -1)
        return false;
    Delete(index);
    return true;
}

std::unique_ptr<ToxHeader> ToxCatalog::Extract(const ToxHeader* header)
{
    // Matches by address, not by ID: a clone with equal fields is not found and trips the
    // assertion.
    const auto it = std::find_if(headers_.begin(), headers_.end(),
                                 [&](const auto& h) { return h.get() == header; });
    OX_ASSERT(it != headers_.end());
    // The pointer must be moved out first, because erasing the slot would otherwise destroy the
    // header.
    std::unique_ptr<ToxHeader> out = std::move(*it);
    headers_.erase(it);
    return out;
}

void ToxCatalog::Replace(int index, const ToxHeader& header)
{
    // GetHeaders checks the index. Only the fields change, so pointers to this header stay valid
    // and see the new values.
    GetHeaders(index).Assign(header);
}

void ToxCatalog::AddHeadersFromCatalog(const ToxCatalog& other)
{
    // Index-based with the count taken first, so adding a catalog to itself doubles it.
    const size_t n = other.headers_.size();
    headers_.reserve(headers_.size() + n);
    for (size_t i = 0; i < n; ++i)
        headers_.push_back(other.headers_[i]->Clone());
}

void ToxCatalog::Assign(const ToxCatalog& other)
{
    // Without this test, Clear would empty the source before it is copied.
    if (&other == this)
        return;
    Clear();
    AddHeadersFromCatalog(other);
}
