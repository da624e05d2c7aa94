#pragma once
// The client end of the command protocol. A request message is the channel (Int64), the
// command name (sized string) and the command's own request bytes; a reply is an Ok Boolean
// followed either by the command's results or, when Ok is False, by the error text (sized
// string) that the client raises again unchanged. Concrete transmitters move the framed
// bytes; this base frames them, logs on over every new connection and is chosen by server
// address from the classes registered under "catTransmitter".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/ClassReg/MetaClass.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"

class TEvent;

inline constexpr char kTransmitterCategory[] = "catTransmitter";
// The address of the in-process server.
inline constexpr char kInProcessServerAddress[] = "*";

// The logon channel and command every new connection starts with.
inline constexpr int64_t kLogonChannel = -1;
inline constexpr char kLogonCommand[] = "LOGON";

class ETransmissionTimedOut : public Exception {
public:
    ETransmissionTimedOut();  // "Превышено время ожидания ответа сервера."
};

class ETransmissionCancelledProgrammatically : public Exception {
public:
    ETransmissionCancelledProgrammatically();  // "Команда отменена."
};

// The connection refused, reset or closed by the server or on the way to it, with the text the
// user has always been shown: a failure that a new connection may mend while nothing of the
// command has left (its handshake or its logon cut before the logon's reply).
class EConnectionCut : public Exception {
public:
    using Exception::Exception;
};

// The server's own error reply to a request, its text unchanged: the request reached the
// server and was refused there, unlike a connection that failed on the way.
class ERequestRefused : public Exception {
public:
    using Exception::Exception;
};

// The LOGON request body: logon name and password as sized strings, then zero bytes up to
// 256 bytes of text, so that the body's length does not give the password's length away.
std::unique_ptr<TFastMemoryStream> BuildLogonRequest(const std::string& logonName,
                                                     const std::string& password);

// "a.b.c.d:port" with a dotted numeric IPv4 address and a port of 1..65535; host names are
// not resolved. host receives the address in ParseIPAddress's byte order.
bool TryParseNetServerAddress(const std::string& address, uint32_t& host, uint16_t& port);

class TTransmitter : public TObject {
    OX_CLASS(TTransmitter, TObject);

public:
    ~TTransmitter() override;

    // Class function of every transmitter class: true when the class serves the address.
    static bool SupportsServerAddress(const std::string& address);

    // Creates the first class of "catTransmitter", in registry order, that supports the
    // address; "Incorrect server address: "%s"." when none does. The caller owns the result.
    static std::unique_ptr<TTransmitter> CreateMatching(const std::string& serverAddress,
                                                        const std::vector<std::string>& params,
                                                        const std::string& logonName,
                                                        const std::string& password, bool silent);
    // The same over a given registry.
    static std::unique_ptr<TTransmitter> CreateMatching(TClassRegistry& registry,
                                                        const std::string& serverAddress,
                                                        const std::vector<std::string>& params,
                                                        const std::string& logonName,
                                                        const std::string& password, bool silent);
    // Creates a transmitter of class T (asserting that T supports the address).
    template <class T>
    static std::unique_ptr<T>
    Create(const std::string& serverAddress, const std::vector<std::string>& params,
           const std::string& logonName, const std::string& password, bool silent);

    // Address, parameters, logon name and password as stream fields, for a thread that makes
    // its own transmitter with CreateMatchingConfig.
    std::unique_ptr<TFastMemoryStream> GetConfig() const;
    static std::unique_ptr<TTransmitter> CreateMatchingConfig(TStream& config, bool silent);

    // Sends one command and returns its results, positioned after the Ok byte; the caller
    // owns the reader. request (may be null) stays the caller's and is rewound first. The
    // server's error text is raised as a plain Exception; transport failures pass unchanged.
    std::unique_ptr<TInputStream> Send(int64_t channel, const std::string& command,
                                       TStream* request, const std::string& progressCaption);

    virtual void CloseProgress() {}
    // Drops the connection at once.
    virtual void AbortConnection() = 0;
    // Closes the connection in an orderly way.
    virtual void Disconnect() {}
    // True when a reply can only come from the server the caller named: the in-process bus,
    // or a channel that proves the server's key from the configuration.
    virtual bool AuthenticatesServer() const { return false; }

    const std::string& ServerAddress() const { return serverAddress_; }
    const std::vector<std::string>& Params() const { return params_; }
    const std::string& LogonName() const { return logonName_; }
    const std::string& Password() const { return password_; }
    bool Silent() const { return silent_; }
    bool Busy() const { return busy_; }
    bool Connecting() const { return connecting_; }
    const std::string& ProgressCaption() const { return progressCaption_; }
    uint32_t StartTick() const { return startTick_; }

    // Not owned; when signalled, a waiting transmission stops with
    // ETransmissionCancelledProgrammatically. Null for none.
    TEvent* CancelEvent() const { return cancelEvent_; }
    void SetCancelEvent(TEvent* event) { cancelEvent_ = event; }
    // The longest a Send may take, counted from StartTick; 0 for no limit.
    int32_t Timeout() const { return timeout_; }
    void SetTimeout(int32_t milliseconds);

protected:
    TTransmitter(const std::string& serverAddress, const std::vector<std::string>& params,
                 const std::string& logonName, const std::string& password, bool silent);

    // Sends one request message and returns the whole reply message, positioned at its start
    // and bounded by its length.
    virtual std::unique_ptr<TInputStream> TransmitRawMessage(TStream& message) = 0;
    // Makes sure that a connection exists; true when a new one had to be made.
    virtual bool InitiateConnect() = 0;

    // Helpers for concrete transmitters while they wait for the network.
    // Milliseconds left of Timeout (at least 1), or -1 without a Timeout; raises
    // ETransmissionTimedOut when it has run out.
    int RemainingTime() const;
    // Raises ETransmissionCancelledProgrammatically when CancelEvent is signalled.
    void CheckCancelled() const;
    // Waits for event, honouring CancelEvent and Timeout (the clock is looked at again at
    // least every tenth of a second).
    void WaitForEvent(TEvent& event) const;

private:
    std::unique_ptr<TInputStream> SendInternal(int64_t channel, const std::string& command,
                                               TStream* request);

    std::string serverAddress_;
    std::vector<std::string> params_;
    std::string logonName_;
    std::string password_;
    bool silent_;
    bool busy_ = false;
    bool connecting_ = false;
    std::string progressCaption_;
    uint32_t startTick_ = 0;
    TEvent* cancelEvent_ = nullptr;
    int32_t timeout_ = 0;
};

// ---- transmitter classes ----

// What the registry cannot hold for a transmitter class: its class function and its
// constructor with arguments.
struct TTransmitterClass {
    using TSupportsFunc = bool (*)(const std::string& address);
    using TCreateFunc = std::unique_ptr<TTransmitter> (*)(const std::string& serverAddress,
                                                          const std::vector<std::string>& params,
                                                          const std::string& logonName,
                                                          const std::string& password, bool silent);

    const TMetaClass* Class;
    TSupportsFunc SupportsServerAddress;
    TCreateFunc Create;
};

// Records T's class function and constructor (once per class); the class registry entry is
// separate (OX_REGISTER_TRANSMITTER does both).
void RegisterTransmitterClass(const TTransmitterClass& cls);
const TTransmitterClass* FindTransmitterClass(const TMetaClass& cls);

template <class T>
std::unique_ptr<T>
TTransmitter::Create(const std::string& serverAddress, const std::vector<std::string>& params,
                     const std::string& logonName, const std::string& password, bool silent)
{
    static_assert(std::is_base_of_v<TTransmitter, T>);
    OX_ASSERT(T::SupportsServerAddress(serverAddress));
    return std::make_unique<T>(serverAddress, params, logonName, password, silent);
}

template <class T>
void RegisterTransmitterClass()
{
    static_assert(std::is_same_v<typename T::ThisClass, T>,
                  "the class needs its own OX_CLASS line");
    RegisterTransmitterClass(TTransmitterClass{
        &T::StaticClass(), &T::SupportsServerAddress,
        [](const std::string& serverAddress, const std::vector<std::string>& params,
           const std::string& logonName, const std::string& password,
           bool silent) -> std::unique_ptr<TTransmitter> {
            return TTransmitter::Create<T>(serverAddress, params, logonName, password, silent);
        }});
}

// Registers T's transmitter functions when the module's init function runs.
template <class T>
class TTransmitterRegistrar : public TModuleInitStep {
public:
    TTransmitterRegistrar() : TModuleInitStep([] { RegisterTransmitterClass<T>(); }) {}
};

// At namespace scope in the module's source: registers the class with the class registry
// (its descriptor names the category "catTransmitter") and its transmitter functions, when
// the module's init function runs.
#define OX_REGISTER_TRANSMITTER(T)                                                                 \
    OX_REGISTER_CLASS(T);                                                                          \
    static const ::TTransmitterRegistrar<T> oxTransmitterRegistrar_##T
