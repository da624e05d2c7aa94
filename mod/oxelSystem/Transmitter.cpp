/*
 * Runs commands against a server and picks the transmitter class for an address. Send connects,
 * logs on when needed, then has SendInternal frame the command, pass it to TransmitRawMessage and
 * turn a refusal into an exception. The fields that describe the running command are set by Send;
 * the timeout and wait methods measure from its start tick, so they have meaning only during a
 * Send. CreateMatching relies on classes having been registered beforehand, both in the class
 * registry and through RegisterTransmitterClass.
 */
#include "mod/oxelSystem/Transmitter.h"

#include <algorithm>
#include <mutex>

#include "tech/core/Event.h"
#include "tech/core/NumUtils.h"
#include "tech/core/Threads.h"

namespace {

// The name and password together are filled up to this many bytes.
constexpr int32_t kLogonPaddedTextSize = 256;
// How long a wait sleeps before it looks at the clock and the cancel event again.
constexpr int kWaitSliceMs = 100;

std::mutex& ClassesLock()
{
    // Constructed on first use, so classes may register while static objects of other files are
    // still being initialised. The list below works the same way.
    static std::mutex lock;
    return lock;
}

// Callers hold ClassesLock while they use the list.
std::vector<TTransmitterClass>& Classes()
{
    static std::vector<TTransmitterClass> classes;
    return classes;
}

}  // namespace

ETransmissionTimedOut::ETransmissionTimedOut()
    : Exception("Превышено время ожидания ответа сервера.")
{}

ETransmissionCancelledProgrammatically::ETransmissionCancelledProgrammatically()
    : Exception("Команда отменена.")
{}

std::unique_ptr<TFastMemoryStream> BuildLogonRequest(const std::string& logonName,
                                                     const std::string& password)
{
    auto body = std::make_unique<TFastMemoryStream>();
    WriteStreamSizedString(*body, logonName);
    WriteStreamSizedString(*body, password);
    const size_t textSize = logonName.size() + password.size();
    // Keeps short credentials from showing in the request's length: a name of 5 bytes and a
    // password of 8 get 243 zeros, for 256 in all. The zeros follow both strings, so a reader of
    // the two fields simply has them left over. From 256 bytes on nothing is added.
    if (textSize < static_cast<size_t>(kLogonPaddedTextSize)) {
        const std::string zeros(kLogonPaddedTextSize - textSize, '\0');
        WriteStreamRawString(*body, zeros);
    }
    body->SetPosition(0);
    return body;
}

bool TryParseNetServerAddress(const std::string& address, uint32_t& host, uint16_t& port)
{
    const size_t colon = address.find(':');
    if (colon == std::string::npos)
        return false;
    try {
        // Both parts are parsed before either output is written, so a false result leaves host and
        // port as they were.
        const uint32_t h = ParseIPAddress(std::string_view(address).substr(0, colon));
        const int p = ParsePortNumber(std::string_view(address).substr(colon + 1));
        host = h;
        port = static_cast<uint16_t>(p);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// ---- transmitter classes ----

void RegisterTransmitterClass(const TTransmitterClass& cls)
{
    // All three are used later without a null check.
    OX_ASSERT(cls.Class && cls.SupportsServerAddress && cls.Create);
    std::lock_guard guard(ClassesLock());
    // Registering a class again is harmless: the first entry stays and the new one is ignored.
    for (const TTransmitterClass& c : Classes())
        if (c.Class->SameClass(*cls.Class))
            return;
    Classes().push_back(cls);
}

const TTransmitterClass* FindTransmitterClass(const TMetaClass& cls)
{
    std::lock_guard guard(ClassesLock());
    for (const TTransmitterClass& c : Classes())
        if (c.Class->SameClass(cls))
            return &c;
    return nullptr;
}

// ---- TTransmitter ----

TTransmitter::TTransmitter(const std::string& serverAddress, const std::vector<std::string>& params,
                           const std::string& logonName, const std::string& password, bool silent)
    : serverAddress_(serverAddress), params_(params), logonName_(logonName), password_(password),
      silent_(silent)
{}

TTransmitter::~TTransmitter() = default;

// The base class accepts no address; concrete classes answer through the function in their
// registered entry.
bool TTransmitter::SupportsServerAddress(const std::string& /*address*/)
{
    return false;
}

std::unique_ptr<TTransmitter> TTransmitter::CreateMatching(const std::string& serverAddress,
                                                           const std::vector<std::string>& params,
                                                           const std::string& logonName,
                                                           const std::string& password, bool silent)
{
    return CreateMatching(ClassRegistry(), serverAddress, params, logonName, password, silent);
}

std::unique_ptr<TTransmitter> TTransmitter::CreateMatching(TClassRegistry& registry,
                                                           const std::string& serverAddress,
                                                           const std::vector<std::string>& params,
                                                           const std::string& logonName,
                                                           const std::string& password, bool silent)
{
    std::vector<const TClassDescriptor*> descriptors;
    registry.GetClassesFromCategory(kTransmitterCategory, descriptors);
    // The first class in the registry's order that accepts the address wins. A class of the
    // category without a registered entry raises at once, even if a later one would have matched.
    for (const TClassDescriptor* descriptor : descriptors) {
        const TMetaClass& cls = registry.QueryClass(descriptor->Name(), StaticClass());
        const TTransmitterClass* transmitterClass = FindTransmitterClass(cls);
        if (!transmitterClass)
            throw Exception(Format("Class \"%s\" is not registered as a transmitter.",
                                   descriptor->Name().c_str()));
        if (transmitterClass->SupportsServerAddress(serverAddress))
            return transmitterClass->Create(serverAddress, params, logonName, password, silent);
    }
    throw Exception(Format("Incorrect server address: \"%s\".", serverAddress.c_str()));
}

// The field order is the format that CreateMatchingConfig reads, so the two change together. The
// silent flag and the timeout are not included: the reader passes its own flag, and the timeout
// has to be set again.
std::unique_ptr<TFastMemoryStream> TTransmitter::GetConfig() const
{
    auto config = std::make_unique<TFastMemoryStream>();
    WriteStreamSizedString(*config, serverAddress_);
    WriteStreamSizedStrings(*config, params_);
    WriteStreamSizedString(*config, logonName_);
    WriteStreamSizedString(*config, password_);
    config->SetPosition(0);
    return config;
}

std::unique_ptr<TTransmitter> TTransmitter::CreateMatchingConfig(TStream& config, bool silent)
{
    const int64_t size = config.Size();
    // The reader takes a 32-bit length, and the cast below would cut a larger size.
    if (size > 0x7FFFFFFF)
        throw EReadError("Transmitter configuration is too large.");
    config.SetPosition(0);
    TInputStream input(config, static_cast<int32_t>(size));
    const std::string serverAddress = input.ReadString();
    std::vector<std::string> params;
    input.ReadStrings(params);
    const std::string logonName = input.ReadString();
    const std::string password = input.ReadString();
    return CreateMatching(serverAddress, params, logonName, password, silent);
}

void TTransmitter::SetTimeout(int32_t milliseconds)
{
    // Zero means no limit, see RemainingTime.
    OX_ASSERT(milliseconds >= 0);
    timeout_ = milliseconds;
}

std::unique_ptr<TInputStream> TTransmitter::Send(int64_t channel, const std::string& command,
                                                 TStream* request,
                                                 const std::string& progressCaption)
{
    // One command at a time. An event processed during the wait that sends through this same
    // transmitter fails here, before it can overwrite the running command's state.
    OX_ASSERT(!busy_);
    // On the main thread the progress window processes events while the command waits:
    // timers and posted work hold back until the guard clears.
    const TCommandInFlight inFlight;
    busy_ = true;
    connecting_ = true;
    progressCaption_ = "Соединение с сервером";
    // Set once per Send, so connecting, logon, a second attempt and the command share one
    // allowance: with a timeout of 30000 and 12000 ms spent connecting, 18000 remain.
    startTick_ = TClock::TickCount();
    std::unique_ptr<TInputStream> reply;
    try {
        // A busy server resets a connect waiting in its full lobby and cuts a connection late
        // at its limit, before or after the handshake; a logon cut before its reply left
        // nothing behind there. So a connection cut before the logon's reply gets one more,
        // and the logon again: nothing of the command has left yet. A server that cuts that one
        // too is not getting better soon.
        for (int attempt = 1;; ++attempt) {
            try {
                // The logon goes out only when InitiateConnect returns true and there is a logon
                // name. Its reply is discarded, since SendInternal raises if the server refuses.
                if (InitiateConnect() && !logonName_.empty()) {
                    std::unique_ptr<TFastMemoryStream> body =
                        BuildLogonRequest(logonName_, password_);
                    SendInternal(kLogonChannel, kLogonCommand, body.get());
                }
                break;
            } catch (const EConnectionCut&) {
                // The next Send connects and logs on afresh.
                try {
                    // An error while aborting is swallowed so that the cut itself is what a
                    // rethrow reports.
                    AbortConnection();
                } catch (...) {}
                // The first cut falls through to the checks below and loops; the second goes to
                // the caller.
                if (attempt == 2)
                    throw;
            } catch (...) {
                try {
                    // Other failures, such as a refused logon or a timeout, are not retried. The
                    // connection is dropped so that the next Send does not continue on one whose
                    // logon failed.
                    AbortConnection();
                } catch (...) {}
                throw;  // the logon's error is the one to report
            }
            // The second try lives on what is left of the command's time.
            CheckCancelled();
            (void)RemainingTime();
        }
        // Past this point nothing is repeated: the server may already have carried out the
        // command, and sending it again could do it twice.
        connecting_ = false;
        progressCaption_ = progressCaption;
        reply = SendInternal(channel, command, request);
    } catch (...) {
        reply.reset();
        connecting_ = false;
        try {
            CloseProgress();
        } catch (...) {
            // the original failure is the one to report
        }
        // Every way out has to clear the flag, or the next Send would fail its assertion.
        busy_ = false;
        throw;
    }
    try {
        // With no earlier failure to protect, an error from closing goes to the caller, and the
        // reply is freed.
        CloseProgress();
    } catch (...) {
        busy_ = false;
        throw;
    }
    busy_ = false;
    return reply;
}

// The message is the channel (Int64), the command (sized string) and then the request's bytes. The
// reply opens with a Boolean: true is followed by the results, false by the error text.
std::unique_ptr<TInputStream>
TTransmitter::SendInternal(int64_t channel, const std::string& command, TStream* request)
{
    TFastMemoryStream header;
    WriteStreamInt64(header, channel);
    WriteStreamSizedString(header, command);
    header.SetPosition(0);
    std::unique_ptr<TInputStream> reply;
    if (request) {
        // The caller has just written the stream and left its position at the end; without the
        // rewind its fields would not be sent.
        request->SetPosition(0);
        TChainedStream message(header, *request);
        reply = TransmitRawMessage(message);
    } else {
        reply = TransmitRawMessage(header);
    }
    OX_ASSERT(reply != nullptr);
    if (!reply->ReadBoolean())
        throw ERequestRefused(reply->ReadString());
    // The reader stands just past the flag, so the caller's first read gets the first result
    // field.
    return reply;
}

// Gives -1 without a limit, otherwise at least 1, and raises once the time is used up.
int TTransmitter::RemainingTime() const
{
    if (timeout_ == 0)
        return -1;
    // Unsigned subtraction stays right when the tick counter wraps: a start of 4294967290 and a
    // present tick of 10 give 16.
    const uint32_t elapsed = TClock::TickCount() - startTick_;
    // Equality counts as expired, so 0 is never returned: of 1000 ms, 999 elapsed leaves 1 and
    // 1000 raises.
    if (elapsed >= static_cast<uint32_t>(timeout_))
        throw ETransmissionTimedOut();
    return static_cast<int>(static_cast<uint32_t>(timeout_) - elapsed);
}

void TTransmitter::CheckCancelled() const
{
    if (cancelEvent_ && cancelEvent_->IsSet())
        throw ETransmissionCancelledProgrammatically();
}

void TTransmitter::WaitForEvent(TEvent& event) const
{
    // The order fixes the results tested below: 0 is the awaited event, 1 the cancel event when
    // there is one.
    std::vector<TEvent*> events{&event};
    if (cancelEvent_)
        events.push_back(cancelEvent_);
    for (;;) {
        CheckCancelled();
        const int left = RemainingTime();
        // With 250 ms left the waits are about 100, 100 and 50 ms, after which RemainingTime
        // raises. Without a limit each wait is 100 ms.
        const int slice = left < 0 ? kWaitSliceMs : std::min(left, kWaitSliceMs);
        const int which = TEvent::WaitForAny(events, slice);
        // If both events are set and the wait reports the awaited one, the result counts and the
        // cancel is left to a later check. A result other than 0 or 1 means the slice ran out, and
        // the loop checks again.
        if (which == 0)
            return;
        if (which == 1)  // an auto-reset event is consumed by the wait that saw it
            throw ETransmissionCancelledProgrammatically();
    }
}
