#pragma once
// The loader generator: a stored object a supervisor makes in the navigator to save copies of
// the workstation loader with the server's address written in. The loader finds the server
// through its configuration, an INI text carried as a trailer at the end of the program:
// the text, its byte length (4 bytes, little-endian) and a marker. These functions read and
// rewrite that trailer; only the key "Address" of [KernelConnection] ever changes, every other
// byte of the text stays.

#include <string>
#include <string_view>

#include "mod/oxelSystem/StoredObjects.h"

class TLoaderGenerator : public TStoredObject {
    OX_CLASS(TLoaderGenerator, TStoredObject);

public:
    TLoaderGenerator() = default;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    // Versions from 2 on are refused.
    void LoadDataInternal(TBagReader& reader) override;
};

// The marker that ends a loader's configuration trailer.
inline constexpr std::string_view kLoaderConfigMarker = "OXLDRCFG";

// The configuration text of a loader program's bytes; a program without a valid trailer
// raises "Файл "%s" не является модулем тестирования." with fileName.
std::string ReadLoaderConfig(std::string_view image, const std::string& fileName);
// The program's bytes with its configuration replaced by text (added when it has none).
std::string WriteLoaderConfig(std::string_view image, std::string_view text);
// The configuration of a program file on disk.
std::string ReadLoaderConfigFile(const std::string& fileName);

// The INI text with "Address" of [KernelConnection] set for address: an address with ":" is
// used whole; a bare host keeps the port stored in the text ("Port not specified." when the
// stored value has none). The result must be a dotted IPv4 address and a port of 1..65535
// (the address and port parsers' messages): a newline or "[" would add keys, and the
// transmitter resolves no host names. The key's line is rewritten in place, or added below
// the section's header, or the section is appended; nothing else changes.
std::string SetKernelAddress(std::string_view iniText, const std::string& address);

// SetKernelAddress on the configuration of the program's bytes.
void SetLoaderAddress(std::string& image, const std::string& fileName, const std::string& address);
