#include "server/NetKeySetup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "server/SeedContent.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/FileUtils.h"
#include "tech/core/IniFile.h"
#include "tech/core/Streams.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/crypt/MpArith.h"
#include "tech/crypt/MpIF.h"
#include "tech/crypt/SecUtils.h"
#include "tech/transport/Receiver.h"

namespace {

constexpr const char* kKeyItems[5] = {"Key.P", "Key.Q", "Key.DP", "Key.DQ", "Key.C"};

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
    WipeMemory(s.data(), static_cast<int64_t>(s.size()));
    s.clear();
}

bool HoldsNetReceiverKey(const std::string& configFile)
{
    const TIniFile ini(configFile);
    for (const char* item : kKeyItems)
        if (!ini.ReadString(kNetReceiverSection, item, "").empty())
            return true;
    return false;
}

// The mode bits that open the file to others; false when there is no file.
bool ExposedBitsOf(const std::string& configFile, unsigned& mode, unsigned& exposed)
{
    struct stat st {};
    if (::stat(configFile.c_str(), &st) != 0)
        return false;
    mode = st.st_mode & 07777;
    exposed = ExposedKeyFileBits(mode, st.st_uid == ::geteuid());
    return true;
}

}  // namespace

unsigned ExposedKeyFileBits(unsigned mode, bool ownedByUs)
{
    return mode & (ownedByUs ? (S_IRWXG | S_IRWXO) : S_IRWXO);
}

void CheckNetReceiverKeyFile(const std::string& configFile)
{
    unsigned mode = 0, exposed = 0;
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
    if (::chmod(configFile.c_str(), mode & ~exposed) != 0)
        throw Exception(
            Format("Не удалось закрыть файл настроек \"%s\" от других пользователей: %s",
                   configFile.c_str(), std::strerror(errno)));
    report(Format("Файл настроек \"%s\" закрыт от других пользователей (права %04o).",
                  configFile.c_str(), mode & ~exposed));
}

bool ServesPeers(const TIniFile& ini)
{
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
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const std::string entry = key + "=" + value;
    bool inSection = false;
    int lastOfSection = -1;  // the section's header or its last non-blank line
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trim(lines[i]);
        if (!line.empty() && line.front() == '[') {
            const size_t close = line.find(']');
            inSection =
                close != std::string::npos && SameName(Trim(line.substr(1, close - 1)), section);
            if (inSection)
                lastOfSection = static_cast<int>(i);
            continue;
        }
        if (!inSection || line.empty())
            continue;
        lastOfSection = static_cast<int>(i);
        if (line[0] == ';' || line[0] == '#')
            continue;
        const size_t eq = line.find('=');
        if (eq != std::string::npos && SameName(Trim(line.substr(0, eq)), key)) {
            lines[i] = entry;
            lastOfSection = -2;
            break;
        }
    }
    if (lastOfSection == -1) {
        if (!lines.empty() && !Trim(lines.back()).empty())
            lines.push_back("");
        lines.push_back("[" + section + "]");
        lines.push_back(entry);
    } else if (lastOfSection >= 0) {
        lines.insert(lines.begin() + lastOfSection + 1, entry);
    }
    std::string result;
    for (const std::string& line : lines)
        result += line + "\n";
    return result;
}

void SetNetReceiverPort(const std::string& configFile, const std::string& defaultText,
                        const std::string& port)
{
    const bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535)
        throw Exception(Format("Ошибочный номер порта: \"%s\". Требуется целое число от 1 до "
                               "65535.",
                               port.c_str()));
    struct stat st {};
    const bool exists = ::stat(configFile.c_str(), &st) == 0;
    std::string text = exists ? ReadWholeFile(configFile) : defaultText;
    text = SetIniValue(text, kNetReceiverSection, "Port", std::to_string(std::stoi(port)));
    TOutputFile out(configFile, 0600);
    WriteStreamRawString(out.Stream(), text);
    out.Commit();
    WipeString(text);
}

bool EnsureNetReceiverKey(const std::string& configFile, const std::string& defaultText,
                          const std::function<void(const std::string&)>& report)
{
    struct stat st {};
    const bool exists = ::stat(configFile.c_str(), &st) == 0;
    if (exists) {
        const TIniFile ini(configFile);
        if (!ini.ReadString(kNetReceiverSection, "Key.P", "").empty())
            return false;
    }
    std::string text = exists ? ReadWholeFile(configFile) : defaultText;
    if (TIniFile::FromText(text).ReadString(kNetReceiverSection, "Port", "").empty())
        text =
            SetIniValue(text, kNetReceiverSection, "Port", std::to_string(kDefaultNetReceiverPort));

    std::string items[5], modulus, exponent;
    {
        TMPPoolScope pool;
        TIFPrivateKey key;
        TIFPublicKey pub;
        GenerateRSAKeyPair(2048, krCRT, false, key, pub, true);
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
    {
        // Readable by its owner only from its first byte, and never seen half-written.
        TOutputFile out(configFile, 0600);
        WriteStreamRawString(out.Stream(), text);
        out.Commit();
    }
    WipeString(text);
    report(Format("Для сервера создан ключ; открытый ключ для рабочих мест: Key.N=%s, Key.E=%s.",
                  modulus.c_str(), exponent.c_str()));
    return true;
}
