#pragma once
// The records of the zip subset the system writes and reads: one disk, no comment, no data
// descriptors, no encryption, no zip64; entries stored or deflated. All fields little-endian.

#include <cstdint>

namespace zip {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralRecordSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;

constexpr int kLocalHeaderSize = 30;
constexpr int kCentralRecordSize = 46;
constexpr int kEndRecordSize = 22;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kVersion = 20;
constexpr uint16_t kDate2000 = 0x2821;  // 2000-01-01
constexpr uint32_t kArchiveAttribute = 0x20;
// General purpose bit 11: the name is UTF-8. Without it other programs read the name in an old
// DOS code page.
constexpr uint16_t kFlagUtf8Name = 0x0800;
// "Made by" an NTFS host (its attributes are the DOS ones): unzip 6.0 decodes names from a FAT
// host in the DOS code page even when bit 11 says UTF-8, so UTF-8 names say NTFS.
constexpr uint16_t kVersionMadeOnNtfs = 0x0A00 | kVersion;

// Offsets and sizes stay below 2 GiB; names and the entry count fit 16-bit fields.
constexpr int64_t kMaxSize = 0x7FFFFFFF;
constexpr int64_t kMaxNameLength = 65535;
constexpr int64_t kMaxEntries = 65535;

// Every structural problem of an archive is reported with this one text.
inline constexpr const char* kDamagedArchive = "Файл поврежден или имеет неизвестный формат.";

struct TCentralRecord {
    uint16_t VersionMadeBy = kVersion;
    uint16_t VersionNeeded = kVersion;
    uint16_t Flags = 0;
    uint16_t Method = kMethodStored;
    uint16_t Time = 0;
    uint16_t Date = kDate2000;
    uint32_t Crc32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t NameLength = 0;
    uint16_t ExtraLength = 0;
    uint16_t CommentLength = 0;
    uint16_t DiskNumberStart = 0;
    uint16_t InternalAttributes = 0;
    uint32_t ExternalAttributes = kArchiveAttribute;
    uint32_t LocalHeaderOffset = 0;
};

struct TEndRecord {
    uint16_t ThisDisk = 0;
    uint16_t CentralDisk = 0;
    uint16_t EntriesOnDisk = 0;
    uint16_t EntriesTotal = 0;
    uint32_t CentralSize = 0;
    uint32_t CentralOffset = 0;
    uint16_t CommentLength = 0;
};

inline void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, static_cast<uint16_t>(v));
    Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(Get16(p)) | (static_cast<uint32_t>(Get16(p + 2)) << 16);
}

// Fixed parts only; the name follows each record. Decoding does not check the signature.
void EncodeCentralRecord(const TCentralRecord& r, uint8_t* out);  // 46 bytes
TCentralRecord DecodeCentralRecord(const uint8_t* in);
void EncodeLocalHeader(const TCentralRecord& r, uint8_t* out);  // 30 bytes, from the record
void EncodeEndRecord(const TEndRecord& r, uint8_t* out);        // 22 bytes
TEndRecord DecodeEndRecord(const uint8_t* in);

}  // namespace zip
