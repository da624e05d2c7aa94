#pragma once
// A TCP receiver on a port of this machine found free, for tests and benchmarks: the port is
// picked and released, and the receiver binds it as it starts; another program may take it in
// between, and the receiver then refuses to start with "Порт N занят другой программой". Then
// another port is picked.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tech/core/Exceptions.h"
#include "tech/storm/NetReceiver.h"
#include "tech/storm/tests/StormTestClient.h"
#include "tech/transport/Hub.h"

inline constexpr int kFreePortAttempts = 20;

// How the receiver's refusal of a port another program holds begins.
inline std::string TakenPortMessage(uint16_t port)
{
    return Format("Порт %u занят другой программой", static_cast<unsigned>(port));
}

// True when text holds the receiver's refusal of a port another program holds: the receiver's
// own error, or a program's start-up error that quotes it.
inline bool IsTakenPortError(const std::string& text, uint16_t port)
{
    return text.find(TakenPortMessage(port)) != std::string::npos;
}

// For a program a test started on port as a process of its own: when what it said (its output,
// its log) holds its refusal of the port, that is thrown, for OnFreePort to start it again.
inline void ThrowIfTakenPort(const std::string& said, uint16_t port)
{
    if (IsTakenPortError(said, port))
        throw Exception(said);
}

// Calls start with a port pick gives, as a test's program binds a port found free: when another
// program took that port in between, start fails with the receiver's refusal and is called
// again with the next port. What start returns.
template <class TStart>
auto OnFreePort(const TStart& start, const std::function<uint16_t()>& pick = PickFreePort)
{
    for (int attempt = 1;; ++attempt) {
        const uint16_t port = pick();
        try {
            return start(port);
        } catch (const std::exception& e) {
            if (attempt < kFreePortAttempts && IsTakenPortError(e.what(), port))
                continue;
            throw;
        }
    }
}

// Attaches a receiver to hub with params and a port pick gives; on a port found taken, again on
// the next one. The port it listens on; receiver (when given) points to it. A receiver that
// found its port taken stays in the hub's list, stopped.
inline uint16_t AttachNetReceiverOnFreePort(THub& hub, const std::vector<std::string>& params,
                                            TNetReceiver** receiver = nullptr,
                                            const std::function<uint16_t()>& pick = PickFreePort)
{
    return OnFreePort(
        [&](uint16_t port) {
            std::vector<std::string> all = params;
            all.push_back("Port=" + std::to_string(port));
            auto made = std::make_unique<TNetReceiver>();
            TNetReceiver* attached = made.get();
            hub.AttachReceiver(std::move(made), all);
            if (receiver)
                *receiver = attached;
            return port;
        },
        pick);
}
