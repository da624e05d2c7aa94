/*
 * Supplies both ends of a request for tests. RequestBytes lays out channel, command and body, and
 * InputOf wraps such bytes in the input stream that a processor reads. TFuncProcessor hands the
 * call to a function given by the test, while Bytes and Decode turn what comes back into strings a
 * test can compare. The log and the idle receiver guard their state with a mutex, so the test
 * thread can look at it while other threads write.
 */
#pragma once
// Helpers shared by the hub and dispatcher tests.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tech/core/Log.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"
#include "testing/ExceptionMessage.h"
#include "tech/transport/Dispatcher.h"
#include "tech/transport/Hub.h"
#include "tech/transport/Receiver.h"

// A generous bound on a wait; a passing test never waits this long.
inline constexpr int kWaitMs = 5000;
// The reply to a request the dispatcher refuses access to.
inline constexpr char kAccessDeniedReply[] = "ERR:Доступ запрещен.";

// Keeps every line as kind + message.
class TCapturingLog : public TLog {
public:
    std::vector<std::string> Lines()
    {
        // Returns a copy made under the lock, so the caller can walk it while other threads go on
        // logging.
        std::lock_guard guard(lock_);
        return lines_;
    }
    bool Contains(const std::string& line)
    {
        // Lines() takes lock_ itself, and the mutex is not recursive, so this method must not hold
        // it here.
        for (const std::string& l : Lines())
            if (l == line)
                return true;
        return false;
    }

protected:
    void DoWrite(const std::string& message, char kind, TDateTime) override
    {
        std::lock_guard guard(lock_);
        // Kind 'E' with message "lost" is stored as "Elost", the form Contains() has to be given.
        lines_.push_back(std::string(1, kind) + message);
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// A receiver that only exists: the test thread makes its hub calls for it.
class TIdleReceiver : public TReceiver {
    OX_CLASS(TIdleReceiver, TReceiver);

public:
    TIdleReceiver() = default;
    std::vector<std::string> Params()
    {
        std::lock_guard guard(lock_);
        return params_;
    }

protected:
    void Run(const std::vector<std::string>& params) override
    {
        {
            // The inner block frees the lock before the wait below; otherwise Params() would block
            // until the quit event.
            std::lock_guard guard(lock_);
            params_ = params;
        }
        // Set after params_ is stored, so a thread that has waited for this event finds the
        // parameters in place.
        InitCompleteEvent().SetEvent();
        QuitEvent().WaitFor();
    }

private:
    std::mutex lock_;
    std::vector<std::string> params_;
};

inline std::string RequestBytes(int64_t channel, const std::string& command,
                                const std::string& body = {})
{
    TFastMemoryStream s;
    WriteStreamInt64(s, channel);
    WriteStreamSizedString(s, command);
    WriteStreamRawString(s, body);
    return s.ToString();
}

inline std::unique_ptr<TInputStream> InputOf(std::string bytes)
{
    // Taken before the move: in the call below, bytes may already be emptied when another argument
    // is evaluated.
    const auto size = static_cast<int32_t>(bytes.size());
    return std::make_unique<TInputStream>(std::make_unique<TFastStringStream>(std::move(bytes)),
                                          size);
}

inline std::unique_ptr<TInputStream> Request(int64_t channel, const std::string& command,
                                             const std::string& body = {})
{
    return InputOf(RequestBytes(channel, command, body));
}

inline std::string Bytes(TStream& s)
{
    // Sized by the whole stream but read from the current position, so the stream must stand at
    // its start, as StreamOf leaves it.
    std::string bytes(static_cast<size_t>(s.Size()), '\0');
    if (!bytes.empty())
        s.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

// A reply as the client reads it: "OK:" + results or "ERR:" + text.
inline std::string Decode(const std::string& reply)
{
    TFastStringStream s(reply);
    TInputStream in(s, static_cast<int32_t>(reply.size()));
    // A malformed reply becomes a string too, so a failed comparison shows what was wrong.
    try {
        if (in.ReadBoolean())
            return "OK:" + in.ReadBlock(in.Remaining());
        std::string text = in.ReadString();
        // An error reply must end with its text, whereas a successful one takes all that remains
        // as results.
        if (in.Remaining() != 0)
            return "<trailing bytes>";
        return "ERR:" + text;
    } catch (const Exception& e) {
        return "<bad reply: " + e.Message() + ">";
    }
}

inline std::string Int32Bytes(int32_t v)
{
    TFastMemoryStream s;
    WriteStreamInteger(s, v);
    return s.ToString();
}

using TPerformFunc = std::function<void(const std::string& command, TInputStream& request,
                                        TSession& session, std::unique_ptr<TStream>& response)>;

class TFuncProcessor : public TCommandProcessor {
public:
    TFuncProcessor(int64_t channelID, TPerformFunc perform)
        : TCommandProcessor(channelID), perform_(std::move(perform))
    {}
    std::unique_ptr<TStream> Perform(const std::string& command, TInputStream& request,
                                     TSession& session) override
    {
        // Stays null unless perform_ fills it, and null is then what the caller gets.
        std::unique_ptr<TStream> response;
        perform_(command, request, session, response);
        return response;
    }

private:
    TPerformFunc perform_;
};

inline std::unique_ptr<TStream> StreamOf(const std::string& bytes)
{
    auto s = std::make_unique<TFastMemoryStream>();
    WriteStreamRawString(*s, bytes);
    // Writing leaves the position at the end; a reader would find nothing without this.
    s->SetPosition(0);
    return s;
}
