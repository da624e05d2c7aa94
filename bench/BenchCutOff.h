#pragma once
// What a kill of the engine's process would leave in a local database file now: the record
// versions on its data pages of transactions that the inventory marks active from the header's
// oldest active one to its number, which the next start has to take out. The file is read past
// the system's cache while the process is stopped (SIGSTOP, every thread of it come to a halt),
// so that the benchmark kills it only at such a moment. Files of the engine's on-disk
// structure 12 (Firebird 3); the page layout is read here on its own, as the benchmark's check
// of the program's start, not through the program's own reader.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct TCutOff {
    size_t Transactions = 0;  // the inventory marks active, up to the header's number
    size_t Versions = 0;      // record versions of theirs on the data pages
};

namespace BenchCutOff {

template <typename T>
T Get(const unsigned char* bytes, size_t at)
{
    T value{};
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
}

inline uint64_t Number(const unsigned char* header, size_t lowAt, size_t highAt)
{
    return Get<uint32_t>(header, lowAt) | uint64_t{Get<uint16_t>(header, highAt)} << 32;
}

}  // namespace BenchCutOff

// What file holds as a kill would leave it; none when it is no database of that structure or
// its inventory's pages do not form one chain.
inline std::optional<TCutOff> ReadCutOff(const std::string& file)
{
    using BenchCutOff::Get;
    constexpr size_t kChunk = 1 << 20;
    const int fd = ::open(file.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    void* memory = nullptr;
    if (::posix_memalign(&memory, 4096, kChunk) != 0) {
        ::close(fd);
        throw std::bad_alloc();
    }
    const std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
        static_cast<unsigned char*>(memory), &std::free);
    size_t pageSize = 0;
    uint64_t oldestActive = 0, next = 0;
    std::map<uint32_t, std::vector<unsigned char>> inventory;  // by page number
    std::map<uint64_t, size_t> versions;  // of numbers from the oldest active one on
    uint64_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.get(), kChunk, static_cast<off_t>(offset));
        if (got <= 0)
            break;
        if (offset == 0) {
            // The header: its type, the structure's version, the page size.
            if (got < 132 || buffer.get()[0] != 1 || Get<uint16_t>(buffer.get(), 18) != 0x800C)
                break;
            pageSize = Get<uint16_t>(buffer.get(), 16);
            if (pageSize < 1024 || pageSize > 32768 || (pageSize & (pageSize - 1)) != 0 ||
                kChunk % pageSize != 0) {
                pageSize = 0;
                break;
            }
            next = BenchCutOff::Number(buffer.get(), 36, 124);
            oldestActive = BenchCutOff::Number(buffer.get(), 32, 128);
        }
        for (size_t at = 0; at + pageSize <= static_cast<size_t>(got); at += pageSize) {
            const unsigned char* page = buffer.get() + at;
            const auto number = static_cast<uint32_t>((offset + at) / pageSize);
            if (page[0] == 3) {
                inventory.emplace(number, std::vector<unsigned char>(page, page + pageSize));
            } else if (page[0] == 5) {
                const size_t records =
                    std::min<size_t>(Get<uint16_t>(page, 22), (pageSize - 24) / 4);
                for (size_t i = 0; i < records; ++i) {
                    const size_t start = Get<uint16_t>(page, 24 + 4 * i);
                    const size_t length = Get<uint16_t>(page, 24 + 4 * i + 2);
                    if (start == 0 || length < 13 || start + length > pageSize)
                        continue;
                    const unsigned char* record = page + start;
                    const auto flags = Get<uint16_t>(record, 10);
                    if (flags & 16)
                        continue;  // a blob's header carries no transaction
                    uint64_t transaction = Get<uint32_t>(record, 0);
                    if ((flags & 1024) && length >= 16)
                        transaction |= uint64_t{Get<uint16_t>(record, 14)} << 32;
                    if (transaction >= oldestActive && transaction <= next)
                        ++versions[transaction];
                }
            }
        }
        offset += static_cast<uint64_t>(got);
    }
    ::close(fd);
    if (pageSize == 0)
        return std::nullopt;
    // The inventory's pages in their chain: the first is the one no other names.
    std::set<uint32_t> named;
    for (const auto& [number, page] : inventory)
        named.insert(Get<uint32_t>(page.data(), 16));
    std::vector<const std::vector<unsigned char>*> chain;
    for (const auto& [number, page] : inventory)
        if (!named.count(number)) {
            for (auto it = inventory.find(number);
                 it != inventory.end() && chain.size() <= inventory.size();
                 it = inventory.find(Get<uint32_t>(it->second.data(), 16)))
                chain.push_back(&it->second);
            break;
        }
    if (chain.empty() || chain.size() != inventory.size())
        return std::nullopt;
    // Two bits a transaction, the lowest number in the lowest bits; 0 is active.
    const uint64_t perPage = (pageSize - 20) * 4;
    TCutOff cutOff;
    for (uint64_t t = oldestActive; t <= next && t / perPage < chain.size(); ++t) {
        const size_t slot = static_cast<size_t>(t % perPage);
        if (((*chain[t / perPage])[20 + slot / 4] >> (2 * (slot % 4)) & 3) != 0)
            continue;
        ++cutOff.Transactions;
        const auto it = versions.find(t);
        cutOff.Versions += it == versions.end() ? 0 : it->second;
    }
    return cutOff;
}

// This process's child named name (its command as /proc gives it), or 0.
inline pid_t ChildNamed(const std::string& name)
{
    pid_t found = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
            parent == ::getpid() && line.substr(open + 1, close - open - 1) == name.substr(0, 15)) {
            found = pid;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// Stops pid and waits until every thread of it has halted (a thread in the middle of a write to
// the disk halts once the write is done); false when that took longer than limit.
inline bool StopWhole(pid_t pid, std::chrono::milliseconds limit)
{
    if (::kill(pid, SIGSTOP) != 0)
        return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (;;) {
        bool halted = true;
        if (DIR* dir = ::opendir(tasks.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                if (entry->d_name[0] == '.')
                    continue;
                std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
                std::string line;
                std::getline(stat, line);
                const size_t close = line.rfind(')');
                if (close != std::string::npos && close + 2 < line.size() &&
                    line[close + 2] != 'T' && line[close + 2] != 't')
                    halted = false;
            }
            ::closedir(dir);
        }
        if (halted)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}
