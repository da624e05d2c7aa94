/*
 * Checks length first, so the fixed offsets stay within the bytes, then type, version and page
 * size.
 */
#include "tech/db/DBPageLayout.h"

std::optional<TPageLayout> TPageLayout::OfHeader(const unsigned char* bytes, size_t size)
{
    if (size < Ods::kHeaderBytes || bytes[0] != Ods::kHeaderPage ||
        Ods::Get<uint16_t>(bytes, Ods::kHeaderVersionAt) != Ods::kVersion)
        return std::nullopt;
    return Of(Ods::Get<uint16_t>(bytes, Ods::kHeaderPageSizeAt));
}
