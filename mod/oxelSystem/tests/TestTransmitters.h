/*
 * Lets transmitter code run without a server. TTransmitter frames a message and passes it to
 * TransmitRawMessage, which parses it into a SentMessage, runs the optional hook and wraps the
 * next scripted reply as an input stream. Connected is shared by InitiateConnect and
 * AbortConnection, so tests can force a fresh connection and count how often one is made.
 */
#pragma once
// A transmitter that answers from a script instead of a network: it records every message it
// is given and the state of the transmitter at that moment, and replies with the next
// queued reply (an empty success when none is queued).

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelSystem/Transmitter.h"
#include "tech/core/Streams.h"

// A successful reply is a single 1 byte followed directly by the results, with no length in front
// of them.
inline std::string OkReply(const std::string& results = {})
{
    return std::string(1, '\1') + results;
}

// A failed reply is a zero byte and a sized string: "abc" gives 1 + 4 + 3 = 8 bytes.
inline std::string ErrorReply(const std::string& text)
{
    TFastMemoryStream s;
    WriteStreamBoolean(s, false);
    WriteStreamSizedString(s, text);
    return s.ToString();
}

// Reads a whole stream from its current position by its size (chained streams cannot seek).
inline std::string ReadWhole(TStream& s)
{
    std::string bytes(static_cast<size_t>(s.Size()), '\0');
    if (!bytes.empty())
        s.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

struct SentMessage {
    int64_t Channel = 0;
    std::string Command;
    std::string Body;
    size_t Size = 0;
    std::string Caption;
    bool Connecting = false;
    bool Busy = false;
};

// Undoes the framing: an 8-byte channel, a command name with its 4-byte length, and whatever
// remains as the body. A message cut inside the first two parts fails in the reads.
inline SentMessage ParseMessage(const std::string& bytes)
{
    TFastStringStream s(bytes);
    TInputStream in(s, static_cast<int32_t>(bytes.size()));
    SentMessage m;
    m.Size = bytes.size();
    m.Channel = in.ReadInt64();
    m.Command = in.ReadString();
    m.Body = in.ReadBlock(in.Remaining());
    return m;
}

class TScriptedTransmitter : public TTransmitter {
    OX_CLASS(TScriptedTransmitter, TTransmitter);

public:
    TScriptedTransmitter(const std::string& serverAddress, const std::vector<std::string>& params,
                         const std::string& logonName, const std::string& password, bool silent)
        : TTransmitter(serverAddress, params, logonName, password, silent)
    {}
    static bool SupportsServerAddress(const std::string& address) { return address == "script"; }

    std::vector<SentMessage> Sent;
    std::deque<std::string> Replies;
    std::function<void()> OnTransmit;  // runs inside TransmitRawMessage
    int Connects = 0;
    int Aborts = 0;
    int ProgressCloses = 0;
    bool Connected = false;

    void AbortConnection() override
    {
        Connected = false;
        ++Aborts;
    }
    void CloseProgress() override { ++ProgressCloses; }

    using TTransmitter::WaitForEvent;

protected:
    std::unique_ptr<TInputStream> TransmitRawMessage(TStream& message) override
    {
        SentMessage m = ParseMessage(ReadWhole(message));
        // The state is copied here, while the transmission is running, because Send changes it
        // again afterwards.
        m.Caption = ProgressCaption();
        m.Connecting = Connecting();
        m.Busy = Busy();
        Sent.push_back(m);
        // The hook runs before a reply is picked, so a reply it queues can still answer this very
        // message.
        if (OnTransmit)
            OnTransmit();
        std::string reply = OkReply();
        if (!Replies.empty()) {
            reply = Replies.front();
            Replies.pop_front();
        }
        const auto size = static_cast<int32_t>(reply.size());
        return std::make_unique<TInputStream>(std::make_unique<TFastStringStream>(reply), size);
    }
    // Returns true only when a connection was newly made; a logon follows only in that case.
    bool InitiateConnect() override
    {
        if (Connected)
            return false;
        Connected = true;
        ++Connects;
        return true;
    }
};

inline std::unique_ptr<TScriptedTransmitter> MakeScripted(const std::string& logonName = {},
                                                          const std::string& password = {})
{
    return TTransmitter::Create<TScriptedTransmitter>("script", {"A=1"}, logonName, password, true);
}
