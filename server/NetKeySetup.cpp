/*
 * Edits the INI settings file as text so that a server gets a private key and a workstation keeps
 * none. The file is read whole, changed line by line by SetIniValue and RemoveIniValue, and
 * written back through WriteOwnerOnly. EnsureNetReceiverKey makes the key pair and stores its
 * private half, from which NetReceiverPublicKeyLines later works out the public one. For a
 * workstation, WorkstationSwitches checks the command line, and its result goes to
 * WriteWorkstationConfiguration. The mode bits of the file are judged in one place,
 * ExposedKeyFileBits, both for the check and for the repair.
 */
#include "server/NetKeySetup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "mod/oxelSystem/Transmitter.h"
#include "server/SeedContent.h"
#include "server/Server.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/IniFile.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Streams.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/crypt/MpArith.h"
#include "tech/crypt/MpIF.h"
#include "tech/crypt/SecUtils.h"
#include "tech/transport/Receiver.h"

namespace {

// The order is that of TIFPrivateKey::Items: EnsureNetReceiverKey stores Items[i] under
// kKeyItems[i], and NetReceiverPublicKeyLines takes Items[2] for DP. Reordering either side would
// store numbers under the wrong names.
constexpr const char* kKeyItems[5] = {"Key.P", "Key.Q", "Key.DP", "Key.DQ", "Key.C"};

// The carriage return is cut as well, so that lines of a file with CRLF ends compare like the
// others.
std::string Trim(const std::string& s)
{
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // tolower is undefined for negative values, so bytes above 127 have to pass through unsigned
    // char first.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string ReadWholeFile(const std::string& name)
{
    TFileStream file(name, TFileStream::fmOpenRead);
    const int64_t size = file.Size();
    std::string text(static_cast<size_t>(size), '\0');
    if (size > 0)
        file.ReadBuffer(text.data(), static_cast<int32_t>(size));
    return text;
}

void WipeString(std::string& s)
{
    // clear() alone only resets the length and would leave the characters in the buffer, so they
    // are overwritten first.
    WipeMemory(s.data(), static_cast<int64_t>(s.size()));
    s.clear();
}

// One item is enough: an incomplete key counts as held, so that its remains are protected and
// removed too.
bool HoldsNetReceiverKey(const TIniFile& ini)
{
    for (const char* item : kKeyItems)
        if (!ini.ReadString(kNetReceiverSection, item, "").empty())
            return true;
    return false;
}

bool HoldsNetReceiverKey(const std::string& configFile)
{
    return HoldsNetReceiverKey(TIniFile(configFile));
}

std::vector<std::string> SplitLines(const std::string& text)
{
    // "a\nb\n" splits into "a", "b" and an empty piece, which is dropped, giving two lines. A
    // carriage return stays at the end of its line, so untouched CRLF lines are written back
    // unchanged.
    std::vector<std::string> lines;
    SplitStr(text, U'\n', lines);
    // A final line end starts no line.
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    // Each line gets an end, so a text that lacked the final one comes back with it.
    std::string result;
    for (const std::string& line : lines)
        result += line + "\n";
    return result;
}

// Whether a trimmed line heads a section, and then whether it is the one named.
bool HeadsSection(const std::string& line, const std::string& section, bool& named)
{
    // On a line that heads no section, named keeps its value; the callers rely on this to carry
    // inSection from a header down to the next one.
    if (line.empty() || line.front() != '[')
        return false;
    const size_t close = line.find(']');
    // A header without "]" names no section but still ends the one before it. "[ netreceiver ]"
    // matches NetReceiver, since blanks and case do not count.
    named = close != std::string::npos && SameName(Trim(line.substr(1, close - 1)), section);
    return true;
}

// Whether a trimmed line of a section is the key's entry.
bool IsEntryOf(const std::string& line, const std::string& key)
{
    // A commented-out entry is no entry: SetIniValue leaves it and adds a live one, and
    // RemoveIniValue keeps it.
    if (line.empty() || line[0] == ';' || line[0] == '#')
        return false;
    const size_t eq = line.find('=');
    return eq != std::string::npos && SameName(Trim(line.substr(0, eq)), key);
}

void WriteOwnerOnly(const std::string& configFile, const std::string& text)
{
    // Readable by its owner only from its first byte, and never seen half-written.
    TOutputFile out(configFile, 0600);
    WriteStreamRawString(out.Stream(), text);
    out.Commit();
}

// The text without the private key's items; the texts that held them are wiped.
std::string WithoutNetReceiverKey(std::string text)
{
    // RemoveIniValue returns a new text on each pass, so the previous one, which still holds key
    // items, is wiped before it is replaced. The parameter is a copy or a moved text; a caller
    // that passed a copy still has its own to wipe.
    for (const char* item : kKeyItems) {
        std::string rest = RemoveIniValue(text, kNetReceiverSection, item);
        WipeString(text);
        text = std::move(rest);
    }
    return text;
}

void ReportKeyRemoved(const std::string& configFile,
                      const std::function<void(const std::string&)>& report)
{
    report(Format("Из файла настроек \"%s\" удалён закрытый ключ сервера: рабочее место никого "
                  "не обслуживает, и ключ ему не нужен.",
                  configFile.c_str()));
}

// The mode bits that open the file to others; false when there is no file.
bool ExposedBitsOf(const std::string& configFile, unsigned& mode, unsigned& exposed)
{
    struct stat st {};
    if (::stat(configFile.c_str(), &st) != 0)
        return false;
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so
    // that a later chmod does not lose the special ones.
    mode = st.st_mode & 07777;
    exposed = ExposedKeyFileBits(mode, st.st_uid == ::geteuid());
    return true;
}

}  // namespace

unsigned ExposedKeyFileBits(unsigned mode, bool ownedByUs)
{
    // For our own file, 0640 gives 0040 and 0644 gives 0044. For a file of another owner, 0640
    // gives 0 and 0644 gives 0004, since its group may read it.
    return mode & (ownedByUs ? (S_IRWXG | S_IRWXO) : S_IRWXO);
}

void CheckNetReceiverKeyFile(const std::string& configFile)
{
    unsigned mode = 0, exposed = 0;
    // The file is parsed only when its mode is too open. A missing file passes, and so does an
    // open one without key items.
    if (!ExposedBitsOf(configFile, mode, exposed) || exposed == 0 ||
        !HoldsNetReceiverKey(configFile))
        return;
    throw Exception(Format("Файл настроек \"%s\" хранит закрытый ключ сервера и доступен другим "
                           "пользователям (права %04o). Оставьте доступ к нему только владельцу "
                           "(chmod 600) или выполните программу с ключом -setup.",
                           configFile.c_str(), mode));
}

void ProtectNetReceiverKeyFile(const std::string& configFile,
                               const std::function<void(const std::string&)>& report)
{
    unsigned mode = 0, exposed = 0;
    if (!ExposedBitsOf(configFile, mode, exposed) || exposed == 0)
        return;
    // Only the exposed bits are taken away: our own 0644 becomes 0600, and another owner's 0664
    // becomes 0660. Whether the file holds a key yet does not matter here, as the setup may be
    // about to add one.
    if (::chmod(configFile.c_str(), mode & ~exposed) != 0)
        throw Exception(
            Format("Не удалось закрыть файл настроек \"%s\" от других пользователей: %s",
                   configFile.c_str(), std::strerror(errno)));
    report(Format("Файл настроек \"%s\" закрыт от других пользователей (права %04o).",
                  configFile.c_str(), mode & ~exposed));
}

bool ServesPeers(const TIniFile& ini)
{
    // A missing entry reads as false. WorkstationConfigurationText sets the same three names to 0,
    // so a subsystem added here has to be added there, or a workstation would still count as
    // serving.
    for (const char* subsystem : {"Kernel", "LogonProxy", "Node"})
        if (ini.ReadBool("Subsystems", subsystem, false))
            return true;
    return false;
}

bool EnsureNetReceiverKeyAtStart(const std::string& configFile,
                                 const std::function<void(const std::string&)>& report)
{
    if (!ServesPeers(TIniFile(configFile)))
        return false;
    std::vector<const TClassDescriptor*> receivers;
    ClassRegistry().GetClassesFromCategory(kReceiverCategory, receivers);
    // The receiver's class name doubles as its section name. Where no such class is registered,
    // the configuration gets no key.
    for (const TClassDescriptor* receiver : receivers)
        if (receiver->Name() == kNetReceiverSection)
            return EnsureNetReceiverKey(configFile, DefaultConfiguration(), report);
    return false;
}

std::vector<std::string> NetReceiverPublicKeyLines(const std::string& configFile)
{
    // The file keeps the private half only: n = p q, and e = dP^-1 mod (p - 1), since
    // dP = e^-1 mod (p - 1) and e is far below p.
    const TIniFile ini(configFile);
    TMPPoolScope pool;
    TIFPrivateKey key;
    ParseRSAPrivateKey(ini.ReadString(kNetReceiverSection, "Key.P", ""),
                       ini.ReadString(kNetReceiverSection, "Key.Q", ""),
                       ini.ReadString(kNetReceiverSection, "Key.DP", ""),
                       ini.ReadString(kNetReceiverSection, "Key.DQ", ""),
                       ini.ReadString(kNetReceiverSection, "Key.C", ""), key);
    std::vector<std::string> lines;
    {
        // With p = 11, q = 17 and e = 3, the file holds dP = 7, because 3 * 7 = 21 = 1 mod 10.
        // Inverting 7 mod 10 gives 3 again, and n is 187. The inner block ends these temporaries
        // before the key is disposed of and the pool scope closes.
        TMPVar n, pLess, e;
        MPMul2(key.Items[0], key.Items[1], n);
        MPDec2(key.Items[0], pLess);
        MPInvMod(key.Items[2], pLess, e);
        lines = {"Key.N=" + MPIntToBase16(n), "Key.E=" + MPIntToBase16(e)};
    }
    DisposeIFPrivateKey(key);
    return lines;
}

std::string SetIniValue(const std::string& text, const std::string& section, const std::string& key,
                        const std::string& value)
{
    // One pass finds either the entry to replace or the place to insert it. Adding y to [A] in
    // "[A]", "x=1", "", "[B]" leaves lastOfSection at 1, so the entry goes in at index 2, ahead of
    // the blank line. When a section appears twice, the first matching entry is replaced, and a
    // new one goes to the end of the last part. The value is written as given and must hold no
    // line break.
    std::vector<std::string> lines = SplitLines(text);
    const std::string entry = key + "=" + value;
    bool inSection = false;
    int lastOfSection = -1;  // the section's header or its last non-blank line
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trim(lines[i]);
        if (HeadsSection(line, section, inSection)) {
            if (inSection)
                lastOfSection = static_cast<int>(i);
            continue;
        }
        if (!inSection || line.empty())
            continue;
        lastOfSection = static_cast<int>(i);
        if (IsEntryOf(line, key)) {
            lines[i] = entry;
            // -2 means the entry was replaced; it passes both branches below, so nothing is added.
            lastOfSection = -2;
            break;
        }
    }
    if (lastOfSection == -1) {
        // A blank line sets the new section apart, unless the text is empty or already ends in
        // one.
        if (!lines.empty() && !Trim(lines.back()).empty())
            lines.push_back("");
        lines.push_back("[" + section + "]");
        lines.push_back(entry);
    } else if (lastOfSection >= 0) {
        lines.insert(lines.begin() + lastOfSection + 1, entry);
    }
    return JoinLines(lines);
}

std::string RemoveIniValue(const std::string& text, const std::string& section,
                           const std::string& key)
{
    std::vector<std::string> kept;
    bool inSection = false;
    for (std::string& line : SplitLines(text)) {
        const std::string trimmed = Trim(line);
        // HeadsSection has to run first, as it updates inSection. The scan does not stop at a
        // match, since a second copy of a private key item must not survive.
        if (!HeadsSection(trimmed, section, inSection) && inSection && IsEntryOf(trimmed, key)) {
            WipeString(line);
            continue;
        }
        kept.push_back(std::move(line));
    }
    return JoinLines(kept);
}

int NetReceiverPortOf(const std::string& port)
{
    // At most five digits keep std::stoi within range, so a long number gets the message below
    // instead of std::out_of_range. "65536" passes this test and fails the range; "+80" and " 80"
    // fail here.
    const bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535)
        throw Exception(Format("Ошибочный номер порта: \"%s\". Требуется целое число от 1 до "
                               "65535.",
                               port.c_str()));
    return std::stoi(port);
}

void SetNetReceiverPort(const std::string& configFile, const std::string& defaultText,
                        const std::string& port)
{
    // The port is checked before the file is touched. Writing the number instead of the given text
    // turns "00080" into "80".
    const int number = NetReceiverPortOf(port);
    struct stat st {};
    const bool exists = ::stat(configFile.c_str(), &st) == 0;
    std::string text = exists ? ReadWholeFile(configFile) : defaultText;
    text = SetIniValue(text, kNetReceiverSection, "Port", std::to_string(number));
    WriteOwnerOnly(configFile, text);
    WipeString(text);
}

bool EnsureNetReceiverKey(const std::string& configFile, const std::string& defaultText,
                          const std::function<void(const std::string&)>& report)
{
    struct stat st {};
    const bool exists = ::stat(configFile.c_str(), &st) == 0;
    if (exists) {
        const TIniFile ini(configFile);
        // Key.P alone decides whether a key is there; a file that has it is left untouched, even
        // its Port.
        if (!ini.ReadString(kNetReceiverSection, "Key.P", "").empty())
            return false;
    }
    std::string text = exists ? ReadWholeFile(configFile) : defaultText;
    if (TIniFile::FromText(text).ReadString(kNetReceiverSection, "Port", "").empty())
        text =
            SetIniValue(text, kNetReceiverSection, "Port", std::to_string(kDefaultNetReceiverPort));

    // These texts outlive the block below, so the numbers themselves are disposed of before the
    // file is put together.
    std::string items[5], modulus, exponent;
    {
        TMPPoolScope pool;
        TIFPrivateKey key;
        TIFPublicKey pub;
        GenerateRSAKeyPair(kNetReceiverKeyBits, krCRT, false, key, pub, true);
        for (int i = 0; i < 5; ++i)
            items[i] = MPIntToBase16(key.Items[i]);
        modulus = MPIntToBase16(pub.N);
        exponent = MPIntToBase16(pub.E);
        DisposeIFPrivateKey(key);
        DisposeIFPublicKey(pub);
    }
    for (int i = 0; i < 5; ++i) {
        text = SetIniValue(text, kNetReceiverSection, kKeyItems[i], items[i]);
        WipeString(items[i]);
    }
    // The file is written before the report, so the public key is announced only once its private
    // half is stored.
    WriteOwnerOnly(configFile, text);
    WipeString(text);
    report(Format("Для сервера создан ключ; открытый ключ для рабочих мест: Key.N=%s, Key.E=%s.",
                  modulus.c_str(), exponent.c_str()));
    return true;
}

std::string WorkstationSwitchesText(const TWorkstationServer& server)
{
    // WorkstationSwitches reads this form back, so the separators of both have to change together.
    return Format("-%s=%s -%s=%s,%s", kWorkstationSwitch, server.Address.c_str(), kServerKeySwitch,
                  server.KeyN.c_str(), server.KeyE.c_str());
}

std::optional<TWorkstationServer> WorkstationSwitches(const std::vector<std::string>& commandLine)
{
    const std::optional<std::string> address = CmdLineSwitchValue(commandLine, kWorkstationSwitch);
    const std::optional<std::string> key = CmdLineSwitchValue(commandLine, kServerKeySwitch);
    // A switch without a value is found only by FindCmdLineSwitch. Without these two tests a bare
    // "-workstation" would look like no switch at all, and the command would not be refused.
    if (!address && !key && !FindCmdLineSwitch(commandLine, kWorkstationSwitch) &&
        !FindCmdLineSwitch(commandLine, kServerKeySwitch))
        return std::nullopt;
    if (!address || !key)
        throw Exception("Рабочему месту нужны оба ключа: -workstation=адрес:порт сервера и "
                        "-key=его открытый ключ; строку с ними выводит \"-setup\" на сервере.");
    if (CmdLineSwitchValue(commandLine, "port") || FindCmdLineSwitch(commandLine, "port"))
        throw Exception("Ключ -port задаёт порт сервера на нём самом; порт сервера для рабочего "
                        "места указывается в -workstation=адрес:порт.");
    uint32_t host = 0;
    uint16_t port = 0;
    // host and port serve the check only; the address is kept as it was typed.
    if (!TryParseNetServerAddress(*address, host, port))
        throw Exception(Format("Ошибочный адрес сервера: \"%s\". Требуется адрес IPv4 и порт, "
                               "например -workstation=192.168.1.5:%d.",
                               address->c_str(), kDefaultNetReceiverPort));
    TWorkstationServer server;
    server.Address = *address;
    const size_t comma = key->find(',');
    // Exactly one comma is accepted: "N,E" goes on to the parser, "N" and "N,E,x" do not.
    bool valid = comma != std::string::npos && key->find(',', comma + 1) == std::string::npos;
    if (valid) {
        TMPPoolScope pool;
        TIFPublicKey parsed;
        try {
            ParseRSAPublicKey(std::string_view(*key).substr(0, comma),
                              std::string_view(*key).substr(comma + 1), parsed);
            valid = MPMSB(parsed.N) == kNetReceiverKeyBits;
            // Writing the parsed numbers out again drops differences of spelling.
            // WriteWorkstationConfiguration depends on it, as it compares Key.N as text with what
            // NetReceiverPublicKeyLines makes.
            server.KeyN = MPIntToBase16(parsed.N);
            server.KeyE = MPIntToBase16(parsed.E);
        } catch (const std::exception&) {
            valid = false;
        }
        DisposeIFPublicKey(parsed);
    }
    if (!valid)
        throw Exception(Format("Ошибочный открытый ключ сервера в -key: нужны модуль из %u бит и "
                               "показатель, шестнадцатеричные, через запятую, как их выводит "
                               "\"-setup\" на сервере.",
                               kNetReceiverKeyBits));
    return server;
}

std::string WorkstationConfigurationText(const std::string& text, const TWorkstationServer& server)
{
    std::string result = WithoutNetReceiverKey(text);
    for (const char* subsystem : {"Kernel", "LogonProxy", "Node"})
        result = SetIniValue(result, "Subsystems", subsystem, "0");
    result = SetIniValue(result, "Logon", "KernelAddress", server.Address);
    // The server's first account logs on at the server; proposed on a workstation it only
    // meets the refusal of a local-only account.
    const TIniFile ini = TIniFile::FromText(result);
    // Both names have to match; any other proposed account stays in the file.
    if (ini.ReadString("Logon", "GroupName", "") == kAdministratorsGroupName &&
        ini.ReadString("Logon", "UserName", "") == kSupervisorLastName) {
        result = SetIniValue(result, "Logon", "GroupName", "");
        result = SetIniValue(result, "Logon", "UserName", "");
    }
    result = SetIniValue(result, "Connection", "Key.N", server.KeyN);
    result = SetIniValue(result, "Connection", "Key.E", server.KeyE);
    return result;
}

void WriteWorkstationConfiguration(const std::string& configFile, const std::string& defaultText,
                                   const TWorkstationServer& server,
                                   const std::function<void(const std::string&)>& report)
{
    struct stat st {};
    const bool exists = ::stat(configFile.c_str(), &st) == 0;
    // Noted before the rewrite, because afterwards the file no longer shows whether a key was
    // removed.
    const bool heldKey = exists && HoldsNetReceiverKey(configFile);
    if (heldKey) {
        std::vector<std::string> own;
        try {
            own = NetReceiverPublicKeyLines(configFile);
        } catch (const std::exception&) {
            // A key that does not parse is nobody's: it goes like any other.
        }
        // This comes before any write, so a server on which the command was run by mistake keeps
        // its key.
        if (!own.empty() && own[0] == "Key.N=" + server.KeyN)
            throw Exception(Format("Ключ -key называет ключ этого же сервера (файл настроек "
                                   "\"%s\"): команду с ключом -workstation выполняют на рабочем "
                                   "месте, а не на сервере.",
                                   configFile.c_str()));
    }
    std::string text = exists ? ReadWholeFile(configFile) : defaultText;
    std::string result = WorkstationConfigurationText(text, server);
    // Running the command again with the same switches gives the same text, and the file is then
    // not rewritten.
    if (!exists || result != text)
        WriteOwnerOnly(configFile, result);
    WipeString(text);
    WipeString(result);
    if (heldKey)
        ReportKeyRemoved(configFile, report);
}

bool RemoveNetReceiverKey(const std::string& configFile,
                          const std::function<void(const std::string&)>& report)
{
    if (!HoldsNetReceiverKey(configFile))
        return false;
    std::string text = WithoutNetReceiverKey(ReadWholeFile(configFile));
    // The report follows the write, so a failed write raises and no removal is announced.
    WriteOwnerOnly(configFile, text);
    WipeString(text);
    ReportKeyRemoved(configFile, report);
    return true;
}
