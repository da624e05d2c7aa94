#pragma once
// The setup step of the run command, and the start's share of it: the TCP receiver needs a
// long-term private key in the configuration, and none ships with the program. When the
// configuration holds none, a new 2048-bit key is generated and written into the file, which
// only its owner may read; the public half is reported for the workstations' configuration.
// The private key is never reported or logged, and a server does not start on a key that others
// may read.

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The section the TCP receiver reads, its default port and the keys of its private key.
inline constexpr char kNetReceiverSection[] = "NetReceiver";
inline constexpr int kDefaultNetReceiverPort = 17310;
// The size of the key the setup makes, and of the server's key a workstation's setup takes.
inline constexpr unsigned kNetReceiverKeyBits = 2048;

// Sets key=value in the section of INI text, replacing the key's line where the section has
// one and otherwise adding it at the section's end (the section at the text's end when it is
// missing). Other lines stay as they are.
std::string SetIniValue(const std::string& text, const std::string& section, const std::string& key,
                        const std::string& value);

// Removes every key=value line of the key in the section (in every part of a section that
// appears more than once); other lines stay as they are.
std::string RemoveIniValue(const std::string& text, const std::string& section,
                           const std::string& key);

// Makes sure configFile (created with mode 0600 when missing, from defaultText) holds a
// private key in [NetReceiver]; when it has to add one it also adds Port when missing, and
// writes the whole file anew with mode 0600. Returns true when it added a key. report receives
// the public key's texts "Key.N=..." and "Key.E=..." for the workstations.
bool EnsureNetReceiverKey(const std::string& configFile, const std::string& defaultText,
                          const std::function<void(const std::string&)>& report);

class TIniFile;

// Whether the configuration runs a subsystem that peers outside the process reach (the
// kernel, the logon proxy or the node). A workstation's runs none: it opens no port and
// needs no key.
bool ServesPeers(const TIniFile& ini);

// The port of "-port=N": a number from 1 to 65535, else it raises.
int NetReceiverPortOf(const std::string& port);

// The setup's "-port=N": sets [NetReceiver] Port of configFile (created with mode 0600 from
// defaultText when missing); anything but a number from 1 to 65535 raises and writes nothing.
void SetNetReceiverPort(const std::string& configFile, const std::string& defaultText,
                        const std::string& port);

// The start's share of the setup: when the server attaches the TCP receiver (its class is
// registered and the configuration serves peers), a configuration without a key gets one
// through EnsureNetReceiverKey, with the defaults of the program. Returns true when it added a
// key.
bool EnsureNetReceiverKeyAtStart(const std::string& configFile,
                                 const std::function<void(const std::string&)>& report);

// The public half of the configuration's key as a workstation's configuration holds it:
// "Key.N=..." and "Key.E=...". A file without a usable key raises.
std::vector<std::string> NetReceiverPublicKeyLines(const std::string& configFile);

// A workstation's setup: "-workstation=a.b.c.d:port" and "-key=N,E" name the server it works
// with, as the server's setup prints them, so that a new workstation needs nothing from the
// server but that line.
inline constexpr char kWorkstationSwitch[] = "workstation";
inline constexpr char kServerKeySwitch[] = "key";
struct TWorkstationServer {
    // "a.b.c.d:port", as [Logon] KernelAddress holds it.
    std::string Address;
    // The public key's numbers in the setup's own hexadecimal form ([Connection] Key.N, Key.E).
    std::string KeyN;
    std::string KeyE;
};

// The switches that name the server, for a server's setup to print: "-workstation=... -key=...".
std::string WorkstationSwitchesText(const TWorkstationServer& server);

// The workstation's switches of a setup's command line, checked before anything is written:
// nothing when neither is given. A switch without its value, one without the other, "-port"
// beside them (a workstation's port is the server's, in the address), an address that is not
// a numeric IPv4 address with a port, or a key that is not a public key of kNetReceiverKeyBits
// raise an error that says what is expected.
std::optional<TWorkstationServer> WorkstationSwitches(const std::vector<std::string>& commandLine);

// The configuration text of a workstation of the server: it serves nothing, names the server
// in [Logon] KernelAddress and its key in [Connection], and keeps no private key of its own;
// the logon dialog proposes no server's first account (the supervisor logs on at the server).
// Other lines stay as they are.
std::string WorkstationConfigurationText(const std::string& text, const TWorkstationServer& server);

// Makes configFile (from defaultText when missing) a workstation's of the server, written anew
// with mode 0600 when anything changes. A file whose private key is the server's own (the
// command was run on the server) raises and stays as it is. report hears when a private key
// was removed.
void WriteWorkstationConfiguration(const std::string& configFile, const std::string& defaultText,
                                   const TWorkstationServer& server,
                                   const std::function<void(const std::string&)>& report);

// A workstation's configuration serves nobody: a private key left in it (from a setup that
// took the computer for a server) goes, and report says so. Returns true when it removed one.
bool RemoveNetReceiverKey(const std::string& configFile,
                          const std::function<void(const std::string&)>& report);

// A private key lies in a file that others must not reach, as secure shells hold their keys:
// of the mode bits of a file, those that open it too far. A file of our own is its owner's
// alone; a file somebody else owns (an administrator's, shared with the service's group) keeps
// its group and is closed to everybody else.
unsigned ExposedKeyFileBits(unsigned mode, bool ownedByUs);

// Raises an error naming the file when it holds a private key and others may reach it.
void CheckNetReceiverKeyFile(const std::string& configFile);

// The setup closes the file to others when they may reach it, and reports that it did; a file
// it may not change raises an error naming it.
void ProtectNetReceiverKeyFile(const std::string& configFile,
                               const std::function<void(const std::string&)>& report);
