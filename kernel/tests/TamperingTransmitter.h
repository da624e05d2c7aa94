#pragma once
// The in-process bus with a hook on every reply: a test changes the reply's bytes or does what
// another caller would do between two commands.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tech/core/Streams.h"
#include "tech/transport/LocalTransmitter.h"

class TTamperingTransmitter : public TLocalTransmitter {
public:
    // Logged on as the account on every new connection when it is given.
    explicit TTamperingTransmitter(const std::string& account = {},
                                   const std::string& password = {})
        : TLocalTransmitter("*", {}, account, password, true)
    {}

    // command, reply bytes (the success byte, then the results).
    std::function<void(const std::string&, std::string&)> Tamper;
    // Answers a command in the kernel's place when it returns true: the kernel never sees it.
    std::function<bool(const std::string&, std::string&)> Intercept;
    std::vector<std::string> Commands;

protected:
    std::unique_ptr<TInputStream> TransmitRawMessage(TStream& message) override
    {
        // The message may be a chain of streams, read once from the front.
        std::string bytes(static_cast<size_t>(message.Size()), '\0');
        message.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        TFastStringStream copy(bytes);
        TInputStream head(copy, static_cast<int32_t>(bytes.size()));
        head.ReadInt64();
        const std::string command = head.ReadString();
        Commands.push_back(command);
        if (std::string answer; Intercept && Intercept(command, answer)) {
            const auto size = static_cast<int32_t>(answer.size());
            return std::make_unique<TInputStream>(std::make_unique<TFastStringStream>(answer),
                                                  size);
        }
        copy.SetPosition(0);
        std::unique_ptr<TInputStream> reply = TLocalTransmitter::TransmitRawMessage(copy);
        if (!Tamper)
            return reply;
        std::string answer = reply->ReadBlock(reply->Remaining());
        Tamper(command, answer);
        const auto size = static_cast<int32_t>(answer.size());
        return std::make_unique<TInputStream>(std::make_unique<TFastStringStream>(answer), size);
    }
};
