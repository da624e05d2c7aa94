#pragma once
// The setup step of the run command: the TCP receiver needs a long-term private key in the
// configuration, and none ships with the program. When the configuration holds none, a new
// 2048-bit key is generated and written into the file, which only its owner may read; the
// public half is reported for the workstations' configuration. The private key is never
// reported or logged.

#include <functional>
#include <string>

// The section the TCP receiver reads, its default port and the keys of its private key.
inline constexpr char kNetReceiverSection[] = "NetReceiver";
inline constexpr int kDefaultNetReceiverPort = 17310;

// Sets key=value in the section of INI text, replacing the key's line where the section has
// one and otherwise adding it at the section's end (the section at the text's end when it is
// missing). Other lines stay as they are.
std::string SetIniValue(const std::string& text, const std::string& section, const std::string& key,
                        const std::string& value);

// Makes sure configFile (created with mode 0600 when missing, from defaultText) holds a
// private key in [NetReceiver]; when it has to add one it also adds Port when missing, and
// writes the whole file anew with mode 0600. Returns true when it added a key. report receives
// the public key's texts "Key.N=..." and "Key.E=..." for the workstations.
bool EnsureNetReceiverKey(const std::string& configFile, const std::string& defaultText,
                          const std::function<void(const std::string&)>& report);
