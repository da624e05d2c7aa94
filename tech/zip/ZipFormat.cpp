/*
 * Converts the zip records between their structs and the packed bytes of an archive. Each field
 * goes to or comes from a fixed offset through the Put and Get helpers, so neither struct padding
 * nor the machine's byte order reaches the file. The caller supplies a buffer of the full fixed
 * size and handles the name itself.
 */
#include "tech/zip/ZipFormat.h"

namespace zip {

void EncodeCentralRecord(const TCentralRecord& r, uint8_t* out)
{
    Put32(out, kCentralRecordSignature);
    Put16(out + 4, r.VersionMadeBy);
    Put16(out + 6, r.VersionNeeded);
    Put16(out + 8, r.Flags);
    Put16(out + 10, r.Method);
    Put16(out + 12, r.Time);
    Put16(out + 14, r.Date);
    Put32(out + 16, r.Crc32);
    Put32(out + 20, r.CompressedSize);
    Put32(out + 24, r.UncompressedSize);
    Put16(out + 28, r.NameLength);
    Put16(out + 30, r.ExtraLength);
    Put16(out + 32, r.CommentLength);
    Put16(out + 34, r.DiskNumberStart);
    Put16(out + 36, r.InternalAttributes);
    Put32(out + 38, r.ExternalAttributes);
    // Ends at byte 46, where the caller puts the name.
    Put32(out + 42, r.LocalHeaderOffset);
}

TCentralRecord DecodeCentralRecord(const uint8_t* in)
{
    TCentralRecord r;
    r.VersionMadeBy = Get16(in + 4);
    r.VersionNeeded = Get16(in + 6);
    r.Flags = Get16(in + 8);
    r.Method = Get16(in + 10);
    r.Time = Get16(in + 12);
    r.Date = Get16(in + 14);
    r.Crc32 = Get32(in + 16);
    r.CompressedSize = Get32(in + 20);
    r.UncompressedSize = Get32(in + 24);
    r.NameLength = Get16(in + 28);
    r.ExtraLength = Get16(in + 30);
    r.CommentLength = Get16(in + 32);
    r.DiskNumberStart = Get16(in + 34);
    r.InternalAttributes = Get16(in + 36);
    r.ExternalAttributes = Get32(in + 38);
    r.LocalHeaderOffset = Get32(in + 42);
    return r;
}

void EncodeLocalHeader(const TCentralRecord& r, uint8_t* out)
{
    Put32(out, kLocalHeaderSignature);
    // A local header has no made-by field, so from here to the name length each field sits two
    // bytes earlier than in the central record: the flags are at 6 instead of 8.
    Put16(out + 4, r.VersionNeeded);
    Put16(out + 6, r.Flags);
    Put16(out + 8, r.Method);
    Put16(out + 10, r.Time);
    Put16(out + 12, r.Date);
    Put32(out + 14, r.Crc32);
    Put32(out + 18, r.CompressedSize);
    Put32(out + 22, r.UncompressedSize);
    Put16(out + 26, r.NameLength);
    // Zero whatever ExtraLength the record holds, so the data follow the name directly: with a
    // five-byte name they start 35 bytes after the header's start.
    Put16(out + 28, 0);
}

void EncodeEndRecord(const TEndRecord& r, uint8_t* out)
{
    Put32(out, kEndRecordSignature);
    Put16(out + 4, r.ThisDisk);
    Put16(out + 6, r.CentralDisk);
    Put16(out + 8, r.EntriesOnDisk);
    Put16(out + 10, r.EntriesTotal);
    Put32(out + 12, r.CentralSize);
    Put32(out + 16, r.CentralOffset);
    Put16(out + 20, r.CommentLength);
}

TEndRecord DecodeEndRecord(const uint8_t* in)
{
    TEndRecord r;
    r.ThisDisk = Get16(in + 4);
    r.CentralDisk = Get16(in + 6);
    r.EntriesOnDisk = Get16(in + 8);
    r.EntriesTotal = Get16(in + 10);
    r.CentralSize = Get32(in + 12);
    r.CentralOffset = Get32(in + 16);
    r.CommentLength = Get16(in + 20);
    return r;
}

}  // namespace zip
