#include "tech/storm/NetReceiver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Log.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/core/SocketUtils.h"
#include "tech/core/SysUtils.h"
#include "tech/core/Threads.h"
#include "tech/crypt/CryptUtils.h"
#include "tech/crypt/SecureRandom.h"
#include "tech/storm/HandshakeWorkers.h"
#include "tech/storm/StormCommon.h"
#include "tech/transport/Hub.h"
#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/Transmitter.h"

OX_REGISTER_CLASS(TNetReceiver);

namespace {

constexpr char kLogPrefix[] = "[net-receiver] ";
constexpr int kListenBacklog = SOMAXCONN;
// Connects accepted in one round, and places given in one round, so that a flood of connects
// cannot starve the others; accepting is cheap, so the system's queue of connects stays short.
constexpr int kAcceptsPerRound = 256;
constexpr int kPlacesPerRound = 256;
// Bytes read from one connection in one round, for the same reason.
constexpr size_t kReadPerRound = 16 * TNetReceiver::kReadSize;
// Pauses of the listener while the process has no descriptor left: doubled from the first up
// to the last while accepting keeps failing, so the thread neither spins nor waits long once
// a descriptor is free again.
constexpr int32_t kFirstAcceptPauseMs = 50;
constexpr int32_t kLastAcceptPauseMs = 1000;
constexpr uint64_t kMinDescriptorReserve = 64;
// Events taken from epoll in one round; the rest come in the next ones.
constexpr int kEventsPerRound = 256;
// What the epoll entries of the receiver's own descriptors carry in place of a connection ID
// (connection IDs are positive).
constexpr uint64_t kQuitTag = ~uint64_t{0};
constexpr uint64_t kResponseTag = kQuitTag - 1;
constexpr uint64_t kListenerTag = kQuitTag - 2;
constexpr uint64_t kWorkersTag = kQuitTag - 3;
// A connect waiting in the lobby: this bit and its number.
constexpr uint64_t kLobbyTag = uint64_t{1} << 62;
// Handshake jobs at the workers beyond one each: enough that none idles while the receiver's
// round goes on, few enough that the turns decide the order. Without workers, the private-key
// steps made in one round, so reading and writing go on in between.
constexpr int32_t kJobsAheadPerWorker = 1;
constexpr int kStepsPerRoundWithoutWorkers = 8;
// How often waiting handshakes are looked at while they are held.
constexpr int64_t kHeldTurnsPollMs = 20;
// How often a claim is looked at again while connects wait for a place and the clock may be
// one that tests move.
constexpr int64_t kLobbyPollMs = 20;
// An account whose connections gave way at the limit is logged again after this long without.
constexpr int64_t kAccountCutEpisodeMs = 10000;

// Connection states. The handshake: 0 the client hello, 1 sending the server hello, 2 the
// encrypted secret, 3 the client greeting, 5 sending the server greeting; then 7 reading a
// request, 11 the hub works on it (no input allowed), 12 sending the reply; a logon from an
// address where nobody has logged on may wait for its turn at the server (20) first. The hello
// waits for its turn at the private-key work (18; a byte coming then is a fault, a close ends it),
// and so does the secret (19); while the secret waits (the greeting may come behind it) and while a
// worker signs the hello (16) or decrypts the secret (17), nothing is read.
enum : int {
    stHello = 0,
    stSendingHello = 1,
    stSecret = 2,
    stGreeting = 3,
    stSendingGreeting = 5,
    stRequest = 7,
    stAwaitingReply = 11,
    stSendingReply = 12,
    stSigning = 16,
    stDecrypting = 17,
    stWaitingTurn = 18,
    stSecretWaitingTurn = 19,
    stWaitingLogon = 20,
    stRefused = 21,
};

bool AwaitingWorker(int state)
{
    return state == stSigning || state == stDecrypting;
}

bool ReadsNothing(int state)
{
    return AwaitingWorker(state) || state == stSecretWaitingTurn || state == stRefused;
}

bool WaitsTurn(int state)
{
    return state == stWaitingTurn || state == stSecretWaitingTurn;
}

// Takes by from what key holds in a tally, and drops the key when nothing is left.
template <class Tally, class Key>
void Reduce(Tally& tally, const Key& key, int64_t by)
{
    const auto it = tally.find(key);
    if (it != tally.end() && (it->second -= by) <= 0)
        tally.erase(it);
}

int32_t ReadIntSetting(const std::vector<std::string>& params, const char* key,
                       const char* emptyValue, int32_t maxValue)
{
    std::string text = ValueOfList(params, key);
    if (text.empty())
        text = emptyValue;
    int32_t value = 0;
    if (!TryStrToInt(text, value) || value < 0 || value > maxValue)
        throw Exception(Format("Invalid %s value: \"%s\".", key, text.c_str()));
    return value;
}

}  // namespace

class TNetConnection {
public:
    TNetConnection(int64_t id, int socket, uint32_t address, uint16_t port)
        : ID(id), Socket(socket), Address(address), Port(port)
    {}
    ~TNetConnection()
    {
        if (Socket >= 0)
            ::close(Socket);
    }
    TNetConnection(const TNetConnection&) = delete;
    TNetConnection& operator=(const TNetConnection&) = delete;

    std::string Text() const
    {
        return Format("#%lld [%s:%d]", static_cast<long long>(ID), FormatIPAddress(Address).c_str(),
                      Port);
    }
    // Bytes the connection takes now: the rest of the handshake message or request part.
    size_t Wanted() const
    {
        if (State == stRequest)
            return Reader->Wanted();
        if (State == stHello || State == stSecret || State == stGreeting)
            return Expected - Input.size();
        return 0;
    }
    // Bytes one read may take without passing the end of the message: a request's length
    // comes with its MAC, and its body with its MAC, so no byte of the body is read before
    // the length has been checked and room held for it.
    size_t ReadAhead() const
    {
        const size_t wanted = Wanted();
        if (State != stRequest)
            return wanted;
        switch (Reader->Phase()) {
        case TStormRecordReader::TPhase::Length:
        case TStormRecordReader::TPhase::Body:
            return wanted + kStormMacSize;
        default:
            return wanted;
        }
    }
    void Expect(size_t count)
    {
        Input.clear();
        Expected = count;
    }
    // The running clock's time, up to now.
    int64_t Running(int64_t now) const
    {
        return MessageStart < 0 ? 0 : std::max<int64_t>(now - MessageStart, 0);
    }
    bool Sending() const
    {
        return !Output.empty() || (Writer && Writer->Active()) || SendCount > 0;
    }

    int64_t ID;
    int Socket;
    uint32_t Address;
    uint16_t Port;
    int State = stHello;
    // Handshake input and output, small and unprotected on the wire.
    std::string Input;
    size_t Expected = 0;
    std::string Output;
    // Held only while something is being sent: thousands of idle connections keep none.
    std::unique_ptr<uint8_t[]> SendBuffer;
    size_t SendOffset = 0;
    size_t SendCount = 0;
    bool WaitingToWrite = false;
    uint32_t Watched = 0;  // the events of its epoll entry
    TStormNonceHolder Nonces{};
    std::unique_ptr<TStormMachine> Machine;
    std::unique_ptr<TStormRecordReader> Reader;
    std::unique_ptr<TStormRecordWriter> Writer;
    uint64_t LastActivity = 0;
    // When the handshake step, the request being received or (before logon) the wait for the
    // next request began, on TClock; -1 when none is under way. Deadline: when it times out.
    int64_t MessageStart = -1;
    int64_t Deadline = 0;
    // The peer's own time before it logged on, over the steps done: until its first request
    // is in its steps share one time-out, and until its logon kLogonTimeFactor of them, so
    // that sending each just in time keeps no connection for long.
    int64_t SpentBeforeLogon = 0;
    // The running clock's deadline is the one for the logon.
    bool LogonBound = false;
    // Its account's line once it has logged on, and its place there.
    TNetLine* Line = nullptr;
    std::list<TNetConnection*>::iterator Place;
    bool FirstRequestIn = false;
    bool LoggedOn = false;
    // Its logon allows large requests: an account that stores objects.
    bool LargeRequests = false;
    int32_t RefusedLogons = 0;
    // Who logged on, as the logon tells; the connection's own number when it does not.
    std::string Account;
    // Bytes of a request buffer held for the request, until its reply comes, and which of the
    // two buffers it holds or waits for.
    int64_t Held = 0;
    bool WaitingForRoom = false;
    bool LargeRoom = false;
    bool Dead = false;
    // The round trip its peer is taken to have, for tests (TakePeerPortAs); -1: as measured.
    int64_t RoundTripMs = -1;
    // Its logon, from an address where nobody has logged on, is one of those the server works on
    // (kUnprovenLogonsAtServer at most), or waits for its turn to be.
    bool LogonAtServer = false;
    std::unique_ptr<TInputStream> WaitingLogon;
};

TNetReceiver::TNetReceiver() = default;

TNetReceiver::~TNetReceiver()
{
    DisposeIFPrivateKey(longTermKey_);
    DisposeIFPrivateKey(temporaryKey_);
    DisposeIFPublicKey(temporaryPublic_);
}

void TNetReceiver::LogMessage(const std::string& text)
{
    if (Log())
        Log()->AddMessage(kLogPrefix + text);
}

void TNetReceiver::LogError(const std::string& text)
{
    if (!Log())
        return;
    const bool admitted = errorThrottle_.Admit();
    LogSuppressed();
    if (admitted)
        Log()->AddExceptionMessage(kLogPrefix + text);
}

void TNetReceiver::LogSuppressed()
{
    const std::string summary = errorThrottle_.TakeSummary();
    if (!summary.empty() && Log())
        Log()->AddExceptionMessage(kLogPrefix + summary);
    const std::string lines = connectionThrottle_.TakeSummary();
    if (!lines.empty() && Log())
        Log()->AddMessage(kLogPrefix + lines);
}

void TNetReceiver::LogConnection(const std::string& text)
{
    if (!Log())
        return;
    const bool admitted = connectionThrottle_.Admit();
    LogSuppressed();
    if (admitted)
        Log()->AddMessage(kLogPrefix + text);
}

namespace {

// The files the receiver's places and lobby may take under an open files limit: what the
// process's reserve leaves.
uint64_t ReceiverFiles(uint64_t openFilesLimit)
{
    const uint64_t reserve = std::max(kMinDescriptorReserve, openFilesLimit / 4);
    return openFilesLimit > reserve ? openFilesLimit - reserve : 1;
}

}  // namespace

int32_t TNetReceiver::EffectiveConnectionLimit(int32_t configured, uint64_t openFilesLimit)
{
    if (openFilesLimit == RLIM_INFINITY)
        return configured;
    // The lobby's few come out of the receiver's share, never out of the process's reserve.
    const uint64_t files = ReceiverFiles(openFilesLimit);
    const uint64_t lobby = std::min<uint64_t>(kLobbyFloor, files / 4);
    const uint64_t room = std::max<uint64_t>(files - lobby, 1);
    const auto cap = static_cast<int32_t>(std::min<uint64_t>(room, 0x7FFFFFFF));
    return configured == 0 ? cap : std::min(configured, cap);
}

size_t TNetReceiver::LobbySize(int32_t connections, uint64_t openFilesLimit)
{
    const auto places = static_cast<uint64_t>(std::max(connections, 0));
    const uint64_t wanted = static_cast<uint64_t>(kLobbyPerPlace) * places;
    if (openFilesLimit == RLIM_INFINITY)
        return static_cast<size_t>(wanted);
    const uint64_t files = ReceiverFiles(openFilesLimit);
    return static_cast<size_t>(std::min(wanted, files > places ? files - places : 0));
}

void TNetReceiver::ReadSettings(const std::vector<std::string>& params)
{
    maxConnections_ = ReadIntSetting(params, "MaxConnections", "0", 0x7FFFFFFF);
    maxRequestSize_ =
        ReadIntSetting(params, "MaxRequestSize", std::to_string(kDefaultMaxRequestSize).c_str(),
                       kMaxRequestSizeLimit);
    studentRequestSize_ = std::min(
        ReadIntSetting(params, "MaxStudentRequestSize",
                       std::to_string(kDefaultStudentRequestSize).c_str(), kMaxRequestSizeLimit),
        maxRequestSize_);
    // A few of the largest requests at a time: one sent slowly never keeps the others out.
    const auto buffer = [&](const char* key, int32_t size, int32_t requests) {
        const std::string empty =
            std::to_string(std::min<int64_t>(int64_t{requests} * size, 0x7FFFFFFF));
        return std::max(ReadIntSetting(params, key, empty.c_str(), 0x7FFFFFFF), size);
    };
    const auto share = [](TRoomPool& pool, int64_t capacity, int32_t size) {
        pool.Capacity = capacity;
        pool.AddressShare = std::max<int64_t>(capacity / 2, size);
        pool.AccountShare = std::min(pool.AddressShare, int64_t{kAccountRequests} * size);
    };
    share(largePool_, buffer("MaxRequestBuffer", maxRequestSize_, kDefaultBufferRequests),
          maxRequestSize_);
    share(studentPool_,
          buffer("MaxStudentRequestBuffer", studentRequestSize_, kDefaultStudentBufferRequests),
          studentRequestSize_);
    // Any number but 0 shares the work (older files gave the handshakes a second here).
    handshakesShared_ = ReadIntSetting(params, "HandshakesPerAddress", "1", 0x7FFFFFFF) != 0;
    receiveTimeout_ = ReadIntSetting(params, "ReceiveTimeout", "60000", 0x7FFFFFFF);
    const int32_t processors =
        static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    handshakeThreads_ =
        ReadIntSetting(params, "HandshakeThreads", std::to_string(processors).c_str(), 64);
    port_ = static_cast<uint16_t>(ParsePortNumber(ValueOfList(params, "Port")));
}

void TNetReceiver::Run(const std::vector<std::string>& params)
{
    pthread_setname_np(pthread_self(), "ox-net-receiver");
    if (pthread_getcpuclockid(pthread_self(), &cpuClock_) == 0)
        cpuClockKnown_ = true;
    LogMessage("Initializing.");
    ReadSettings(params);
    rlimit files{};
    files.rlim_cur = RLIM_INFINITY;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        maxConnections_ = EffectiveConnectionLimit(maxConnections_, files.rlim_cur);
        LogMessage(Format("Connection limit: %s (open files limit: %llu).",
                          maxConnections_ == 0 ? "none" : std::to_string(maxConnections_).c_str(),
                          static_cast<unsigned long long>(files.rlim_cur)));
    }
    lobbyCapacity_ = LobbySize(maxConnections_, files.rlim_cur);
    storingAccountConnections_ = std::max(kAccountConnections, maxConnections_ / 4);
    TMPPoolScope pool;
    try {
        ParseRSAPrivateKey(ValueOfList(params, "Key.P"), ValueOfList(params, "Key.Q"),
                           ValueOfList(params, "Key.DP"), ValueOfList(params, "Key.DQ"),
                           ValueOfList(params, "Key.C"), longTermKey_);
        const uint32_t bits = IFPrivateKeyBits(longTermKey_);
        if (bits != kStormRSABits)
            throw Exception(
                Format("Invalid private key size: %u bits (%u required).", bits, kStormRSABits));
        // The port before the key: one that another program holds stops the start at once, and
        // a port found free a moment ago is taken before anyone else can take it.
        Listen();
        LogMessage("Generating temporary RSA keypair.");
        temporaryPublic_.E = IntToMPInt(65537);
        OX_ASSERT(MPIntToBase16(temporaryPublic_.E) == "10001");
        GenerateRSAKeyPair(kStormRSABits, krCRT, false, temporaryKey_, temporaryPublic_, true);
        LogMessage("Temporary RSA keypair generated.");
        if (handshakeThreads_ > 0) {
            THandshakeKeyTexts texts;
            THandshakeKeyTexts::FromKey(longTermKey_, texts.LongTerm);
            THandshakeKeyTexts::FromKey(temporaryKey_, texts.Temporary);
            texts.TemporaryModulus = MPIntToBase16(temporaryPublic_.N);
            workers_ = std::make_unique<THandshakeWorkers>(handshakeThreads_, texts,
                                                           [this] { HandshakeWorkDone(); });
        }
        WatchDescriptors();
        LogMessage("Initialization complete.");
        InitCompleteEvent().SetEvent();
        Serve();
    } catch (...) {
        Shutdown();
        throw;
    }
    Shutdown();
}

void TNetReceiver::Listen()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    SocketCheck(listener_ >= 0, "socket");
    int error = 0;
    if (!SetSocketBoolOption(listener_, SOL_SOCKET, SO_KEEPALIVE, true, error))
        throw Exception(Format("Can't set SO_KEEPALIVE option on socket: error %d.", error));
    // A restarted server binds its port again at once, whatever connections of the previous
    // run still linger in TIME_WAIT.
    SocketCheck(SetSocketBoolOption(listener_, SOL_SOCKET, SO_REUSEADDR, true, error),
                "setsockopt");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port_);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno == EADDRINUSE)
            throw Exception(
                Format("Порт %u занят другой программой: возможно, на этом компьютере уже работает "
                       "сервер. Освободите порт или укажите другой (Port в разделе [NetReceiver] "
                       "файла настроек); на рабочем месте, которое только подключается к серверу, "
                       "выключите подсистемы (раздел [Subsystems]).",
                       static_cast<unsigned>(port_)));
        SocketError("bind");
    }
    SocketCheck(::listen(listener_, kListenBacklog) == 0, "listen");
}

void TNetReceiver::WatchDescriptors()
{
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    SocketCheck(epoll_ >= 0, "epoll_create1");
    const auto add = [this](int fd, uint64_t tag) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = tag;
        SocketCheck(::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0, "epoll_ctl");
    };
    add(QuitEvent().Handle(), kQuitTag);
    add(ResponseEvent().Handle(), kResponseTag);
    add(listener_, kListenerTag);
    listenerWatched_ = true;
    if (workers_)
        add(workers_->ResultEvent().Handle(), kWorkersTag);
}

void TNetReceiver::Serve()
{
    std::vector<epoll_event> ready(kEventsPerRound);
    std::vector<std::pair<int64_t, uint32_t>> events;
    std::vector<std::pair<int64_t, uint32_t>> lobbyEvents;
    while (!QuitEvent().IsSet()) {
        try {
            const int64_t now = MonotonicMs();
            WatchListener(now >= acceptPausedUntil_);
            const int count = ::epoll_wait(epoll_, ready.data(), kEventsPerRound, WaitTimeout(now));
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                SocketError("epoll_wait");
            }
            bool quit = false, accept = false, results = false, responses = false;
            events.clear();
            lobbyEvents.clear();
            for (int i = 0; i < count; ++i) {
                switch (const uint64_t tag = ready[static_cast<size_t>(i)].data.u64) {
                case kQuitTag:
                    quit = true;
                    break;
                case kResponseTag:
                    responses = true;
                    break;
                case kListenerTag:
                    accept = true;
                    break;
                case kWorkersTag:
                    results = true;
                    break;
                default: {
                    const uint32_t happened = ready[static_cast<size_t>(i)].events;  // packed
                    if (tag & kLobbyTag)
                        lobbyEvents.emplace_back(static_cast<int64_t>(tag & ~kLobbyTag), happened);
                    else
                        events.emplace_back(static_cast<int64_t>(tag), happened);
                }
                }
            }
            if (quit)
                break;
            // A step whose bytes come after its time is late, whatever they bring.
            CheckTimeouts();
            // A connection that went earlier in the round is not found any more.
            for (const auto& [id, happened] : events) {
                if (TNetConnection* c = Find(id)) {
                    HandleEvents(*c, happened);
                    Watch(*c);
                }
            }
            for (const auto& [number, happened] : lobbyEvents)
                LobbySpoke(number, happened);
            if (accept)
                Accept();
            if (results)
                TakeHandshakeResults();
            TakeTurns();
            if (responses)
                SendResponses();
            AdmitLogons();
            GivePlaces();
            lobbyWants_ = lobby_.Wanted(TClock::NowMs());
            RemoveDead();
            LogSuppressed();
            if (!accountCuts_.empty())
                EndAccountCuts(false);
        } catch (const std::exception& e) {
            LogError(Format("Unhandled exception: %s", e.what()));
            RemoveDead();
        }
    }
}

int TNetReceiver::WaitTimeout(int64_t now) const
{
    int64_t timeout = -1;
    const auto lower = [&](int64_t ms) {
        if (ms >= 0 && (timeout < 0 || ms < timeout))
            timeout = ms;
    };
    if (!clocks_.empty())
        lower(std::max<int64_t>(0, clocks_.front().first + 1 - TClock::NowMs()));
    if (now < acceptPausedUntil_)
        lower(acceptPausedUntil_ - now);
    // Once the workers have their share, their results wake the thread.
    if (!turns_.Empty())
        lower(StepsHeld() ? kHeldTurnsPollMs : TurnsCanGo() ? 0 : -1);
    // Connects that wait for a place: until a claim runs out, and until the oldest has waited
    // its time.
    if (lobby_.Waiting() > 0) {
        if (PlaceFree())
            lower(0);
        else if (const int64_t next = order_.NextChoice();
                 next != TPlaceOrder::kNever && lobby_.Waiting(TLobby::TKind::Whole) > 0)
            lower(std::clamp<int64_t>(next + 1 - TClock::NowMs(), 0, kLobbyPollMs));
    }
    if (const TLobby::TEntry* oldest = lobby_.Find(lobby_.Oldest()); oldest && receiveTimeout_ > 0)
        lower(std::clamp<int64_t>(oldest->Came + receiveTimeout_ + 1 - TClock::NowMs(), 0,
                                  kLobbyPollMs));
    lower(errorThrottle_.MsUntilSummary());
    lower(connectionThrottle_.MsUntilSummary());
    // An episode of cuts is written out once it is over.
    if (!accountCuts_.empty())
        lower(kAccountCutEpisodeMs);
    return static_cast<int>(std::min<int64_t>(timeout, 0x7FFFFFFF));
}

void TNetReceiver::WatchListener(bool accepting)
{
    if (accepting == listenerWatched_)
        return;
    epoll_event event{};
    event.events = accepting ? uint32_t{EPOLLIN} : 0u;
    event.data.u64 = kListenerTag;
    SocketCheck(::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &event) == 0, "epoll_ctl");
    listenerWatched_ = accepting;
}

void TNetReceiver::Watch(TNetConnection& c)
{
    if (c.Dead)
        return;
    // Input is watched in every state but those that read nothing: a peer closing shows as
    // readable, and bytes that come when none are expected end the connection. A request
    // waiting for room stays unread.
    uint32_t wanted = ReadsNothing(c.State) || c.WaitingForRoom ? 0u : uint32_t{EPOLLIN};
    if (c.WaitingToWrite)
        wanted |= EPOLLOUT;
    if (wanted == c.Watched)
        return;
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = static_cast<uint64_t>(c.ID);
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.Socket, &event) != 0) {
        LogError(Format("Error %d on watching connection %s.", errno, c.Text().c_str()));
        TerminateAbnormally(c);
        return;
    }
    c.Watched = wanted;
}

TNetConnection* TNetReceiver::Find(int64_t id) const
{
    const auto it = connections_.find(id);
    return it == connections_.end() || it->second->Dead ? nullptr : it->second.get();
}

void TNetReceiver::StartClock(TNetConnection& c)
{
    StopClock(c);
    c.MessageStart = TClock::NowMs();
    const int64_t rtt = c.LoggedOn ? 0 : RoundTripMs(c);
    // Its peer's step: its place is its own while its steps keep the peer's pace.
    if (!c.LoggedOn)
        order_.Peer(c.ID, c.MessageStart, TPlaceOrder::ClaimLeft(rtt, c.SpentBeforeLogon));
    if (receiveTimeout_ <= 0)
        return;
    int64_t left = c.FirstRequestIn ? receiveTimeout_
                                    : std::max<int64_t>(0, receiveTimeout_ - c.SpentBeforeLogon);
    c.LogonBound = false;
    if (!c.LoggedOn) {
        const int64_t logonLeft = std::max<int64_t>(
            0, TPlaceOrder::kLogonAllowances * TPlaceOrder::Allowance(rtt) - c.SpentBeforeLogon);
        c.LogonBound = logonLeft < left;
        left = std::min(left, logonLeft);
    }
    c.Deadline = c.MessageStart + left;
    // Each connection has one clock running at most: past that many entries the stale ones
    // are dropped, so the heap stays within a few times the connections.
    if (clocks_.size() >= 2 * static_cast<size_t>(live_) + 64) {
        std::erase_if(clocks_, [this](const std::pair<int64_t, int64_t>& entry) {
            const TNetConnection* each = Find(entry.second);
            return !each || each->MessageStart < 0 || each->Deadline != entry.first;
        });
        std::make_heap(clocks_.begin(), clocks_.end(), std::greater<>());
    }
    clocks_.emplace_back(c.Deadline, c.ID);
    std::push_heap(clocks_.begin(), clocks_.end(), std::greater<>());
}

void TNetReceiver::StopClock(TNetConnection& c)
{
    if (c.MessageStart < 0)
        return;
    if (!c.LoggedOn) {
        c.SpentBeforeLogon += TClock::NowMs() - c.MessageStart;
        order_.Server(c.ID);
    }
    c.MessageStart = -1;
}

namespace {

// The system's smoothed measure of the socket's round trip, from the connect on.
int64_t MeasuredRoundTripMs(int socket)
{
    tcp_info info{};
    socklen_t length = sizeof(info);
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return 0;
    return static_cast<int64_t>(info.tcpi_rtt / 1000);
}

}  // namespace

int64_t TNetReceiver::RoundTripMs(const TNetConnection& c) const
{
    return c.RoundTripMs >= 0 ? c.RoundTripMs : MeasuredRoundTripMs(c.Socket);
}

int64_t TNetReceiver::SocketRoundTripMs(int socket, uint16_t port)
{
    if (anyPortRoundTrip_) {
        const std::lock_guard lock(portAddressesMutex_);
        if (const auto it = portRoundTrips_.find(port); it != portRoundTrips_.end())
            return it->second;
    }
    return MeasuredRoundTripMs(socket);
}

// Out of descriptors the listener stays readable while accept fails: it is left out of the
// watched events for a while instead, and the episode is logged once.
void TNetReceiver::PauseAccepting(int error)
{
    if (acceptRefused_ == 0)
        LogError(
            Format("Error %d on accept: no file descriptor left; new connections wait.", error));
    ++acceptRefused_;
    acceptPause_ =
        acceptPause_ == 0 ? kFirstAcceptPauseMs : std::min(2 * acceptPause_, kLastAcceptPauseMs);
    acceptPausedUntil_ = MonotonicMs() + acceptPause_;
}

int64_t TNetReceiver::CpuNanoseconds() const
{
    timespec spent{};
    if (!cpuClockKnown_ || ::clock_gettime(cpuClock_, &spent) != 0)
        return 0;
    return int64_t{spent.tv_sec} * 1000000000 + spent.tv_nsec;
}

void TNetReceiver::SetHandshakeWork(std::function<void()> work)
{
    const std::lock_guard lock(handshakeWorkMutex_);
    handshakeWork_ = std::move(work);
}

void TNetReceiver::HandshakeWorkDone()
{
    // Under the lock, so that once SetHandshakeWork has returned the former work runs nowhere.
    const std::lock_guard lock(handshakeWorkMutex_);
    if (handshakeWork_)
        handshakeWork_();
}

void TNetReceiver::TakePeerPortAs(uint16_t port, const std::string& address, int64_t roundTripMs)
{
    const uint32_t parsed = ParseIPAddress(address);
    const std::lock_guard lock(portAddressesMutex_);
    portAddresses_[port] = parsed;
    anyPortAddress_ = true;
    if (roundTripMs >= 0) {
        portRoundTrips_[port] = roundTripMs;
        anyPortRoundTrip_ = true;
    }
}

void TNetReceiver::Accept()
{
    for (int round = 0; round < kAcceptsPerRound; ++round) {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        const int socket = ::accept4(listener_, reinterpret_cast<sockaddr*>(&address), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                PauseAccepting(errno);
                return;
            }
            LogError(Format("Error %d on accept.", errno));
            return;
        }
        ++accepts_;
        if (acceptRefused_ > 0) {
            LogMessage(Format("Accepting again after %d attempts failed for want of file "
                              "descriptors.",
                              acceptRefused_));
            acceptRefused_ = 0;
            acceptPause_ = 0;
        }
        uint8_t octets[4];
        std::memcpy(octets, &address.sin_addr.s_addr, sizeof(octets));
        uint32_t peer = octets[0] | (uint32_t(octets[1]) << 8) | (uint32_t(octets[2]) << 16) |
                        (uint32_t(octets[3]) << 24);
        const uint16_t peerPort = ntohs(address.sin_port);
        if (anyPortAddress_) {
            const std::lock_guard lock(portAddressesMutex_);
            if (const auto it = portAddresses_.find(peerPort); it != portAddresses_.end()) {
                peer = it->second;
                portAddresses_.erase(it);
            }
        }
        // Judged by what it holds now: its hello may have come before this round looked.
        const std::optional<TLobby::TKind> kind = Judge(socket);
        if (!kind) {
            ::close(socket);
            continue;
        }
        // A newcomer takes a free place only once it has sent something, and only when nobody
        // waits for one before it: until it speaks the server has nothing to do for it.
        if (*kind != TLobby::TKind::Silent && PlaceFree() && !LobbyFull() &&
            lobby_.Waiting() == 0) {
            if (TNetConnection* c = Place(socket, peer, peerPort)) {
                Read(*c);
                Watch(*c);
            }
        } else {
            EnterLobby(socket, peer, peerPort, *kind);
        }
    }
}

TNetConnection* TNetReceiver::Place(int socket, uint32_t peer, uint16_t peerPort, int64_t spentMs)
{
    int error = 0;
    // Whole messages are handed to send at once; waiting for more would only add delay.
    SetSocketBoolOption(socket, IPPROTO_TCP, TCP_NODELAY, true, error);
    // Every byte wakes it again, as the lobby's low-water mark is no more.
    SetReceiveLowWater(socket, 1);
    int64_t id = 0;
    try {
        id = Hub().OpenConnection(ReceiverIndex(),
                                  Format("%s:%d", FormatIPAddress(peer).c_str(), peerPort));
    } catch (...) {
        ::close(socket);
        throw;
    }
    auto c = std::make_unique<TNetConnection>(id, socket, peer, peerPort);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = static_cast<uint64_t>(id);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event) != 0) {
        LogError(Format("Error %d on watching connection %s.", errno, c->Text().c_str()));
        Hub().CloseConnection(id);
        return nullptr;
    }
    c->Watched = EPOLLIN;
    c->Expect(kStormClientHelloSize);
    c->LastActivity = ++activityCounter_;
    TNetConnection& added = *connections_.emplace(id, std::move(c)).first->second;
    added.SpentBeforeLogon = spentMs;
    ++live_;
    if (anyPortRoundTrip_) {
        const std::lock_guard lock(portAddressesMutex_);
        if (const auto it = portRoundTrips_.find(peerPort); it != portRoundTrips_.end()) {
            added.RoundTripMs = it->second;
            portRoundTrips_.erase(it);
        }
    }
    order_.Placed(id, peer);
    StartClock(added);
    LogConnection(Format("Accepted connection %s.", added.Text().c_str()));
    if (live_ > peakConnections_) {
        peakConnections_ = live_;
        LogMessage(Format("Concurrent connections active: %d.", live_));
    }
    return &added;
}

bool TNetReceiver::PlaceFree() const
{
    return maxConnections_ == 0 || live_ < maxConnections_;
}

bool TNetReceiver::LobbyFull() const
{
    // Places free hold connects that wait too: what counts is the files of both.
    return maxConnections_ != 0 && lobby_.Size() + static_cast<size_t>(live_) >=
                                       lobbyCapacity_ + static_cast<size_t>(maxConnections_);
}

void TNetReceiver::SetReceiveLowWater(int socket, size_t bytes)
{
    const int value = static_cast<int>(bytes);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof(value));
}

std::optional<TLobby::TKind> TNetReceiver::Judge(int socket)
{
    char bytes[kStormClientHelloSize];
    const ssize_t n = ::recv(socket, bytes, sizeof(bytes), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return TLobby::TKind::Silent;
    if (n <= 0)
        return std::nullopt;  // it went, or failed
    return static_cast<size_t>(n) < kStormClientHelloSize ? TLobby::TKind::Partial
                                                          : TLobby::TKind::Whole;
}

void TNetReceiver::EnterLobby(int socket, uint32_t peer, uint16_t peerPort, TLobby::TKind kind)
{
    if (LobbyFull() && !MakeLobbyRoom(peer, kind)) {
        CloseHard(socket);
        LogConnection(Format("The lobby is full: a connect from %s was refused.",
                             FormatIPAddress(peer).c_str()));
        return;
    }
    const int64_t number = ++lobbyCounter_;
    epoll_event event{};
    // Its first bytes wake the receiver; part of a hello then wakes it only once it is whole, or
    // its peer closes it: a hello trickled a byte at a time costs nothing per byte. A whole one
    // only with its peer's close.
    if (kind == TLobby::TKind::Partial)
        SetReceiveLowWater(socket, kStormClientHelloSize);
    event.events = kind == TLobby::TKind::Whole ? uint32_t{EPOLLRDHUP}
                                                : uint32_t{EPOLLIN | EPOLLRDHUP | EPOLLET};
    event.data.u64 = kLobbyTag | static_cast<uint64_t>(number);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event) != 0) {
        LogError(Format("Error %d on watching a connect from %s.", errno,
                        FormatIPAddress(peer).c_str()));
        ::close(socket);
        return;
    }
    TLobby::TEntry entry;
    entry.Socket = socket;
    entry.Port = peerPort;
    entry.Address = peer;
    entry.Came = TClock::NowMs();
    const int64_t allowance = TPlaceOrder::Allowance(SocketRoundTripMs(socket, peerPort));
    entry.SilentUntil = entry.Came + allowance;
    entry.LogonBy = entry.Came + TPlaceOrder::kLogonAllowances * allowance;
    entry.Kind = kind;
    lobby_.Enter(number, entry, Proven(peer));
    ++lobbyWaiting_;
}

void TNetReceiver::LobbySpoke(int64_t number, uint32_t events)
{
    const TLobby::TEntry* entry = lobby_.Find(number);
    if (!entry)
        return;
    // A connect closed while it waits is gone at once, as it would otherwise fill the lobby at
    // no cost to its peer.
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        DropFromLobby(number, false);
        return;
    }
    if (entry->Kind == TLobby::TKind::Whole)
        return;
    if (const std::optional<TLobby::TKind> kind = Judge(entry->Socket))
        LobbyHeard(number, *kind);
    else
        DropFromLobby(number, false);
}

void TNetReceiver::LobbyHeard(int64_t number, TLobby::TKind kind)
{
    const TLobby::TEntry* entry = lobby_.Find(number);
    if (!entry || kind <= entry->Kind)
        return;
    lobby_.Heard(number, kind, TClock::NowMs());
    if (kind != TLobby::TKind::Whole) {
        SetReceiveLowWater(entry->Socket, kStormClientHelloSize);
        return;
    }
    epoll_event event{};
    event.events = EPOLLRDHUP;
    event.data.u64 = kLobbyTag | static_cast<uint64_t>(number);
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, entry->Socket, &event);
}

bool TNetReceiver::MakeLobbyRoom(uint32_t arriving, TLobby::TKind kind)
{
    const bool proven = Proven(arriving);
    for (;;) {
        const int64_t victim = lobby_.Victim(arriving, kind, proven, TClock::NowMs());
        if (victim == TLobby::kNewcomer)
            return false;
        const TLobby::TEntry& entry = *lobby_.Find(victim);
        // What came since the receiver last looked counts: it is looked at once more.
        if (entry.Kind != TLobby::TKind::Whole) {
            const std::optional<TLobby::TKind> now = Judge(entry.Socket);
            if (!now) {
                DropFromLobby(victim, false);
                return true;
            }
            if (*now != entry.Kind) {
                LobbyHeard(victim, *now);
                continue;
            }
        }
        LogConnection(Format("The lobby is full: a connect from %s that waited there gave way.",
                             FormatIPAddress(entry.Address).c_str()));
        DropFromLobby(victim, true);
        return true;
    }
}

void TNetReceiver::DropFromLobby(int64_t number, bool refused)
{
    const TLobby::TEntry entry = lobby_.Leave(number);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.Socket, nullptr);
    if (refused)
        CloseHard(entry.Socket);
    else
        ::close(entry.Socket);
    --lobbyWaiting_;
}

void TNetReceiver::ExpireLobby()
{
    if (receiveTimeout_ <= 0)
        return;
    // The oldest first: numbers grow with the time they came.
    const int64_t now = TClock::NowMs();
    for (int64_t number = lobby_.Oldest();
         number != 0 && now - lobby_.Find(number)->Came > receiveTimeout_;
         number = lobby_.Oldest()) {
        const TLobby::TEntry& entry = *lobby_.Find(number);
        // A hello whole too late to log on waited for nothing.
        LogConnection(Format(entry.Kind == TLobby::TKind::Whole && entry.Spoke < entry.LogonBy
                                 ? "A connect from %s waited for a place past the time-out."
                                 : "A connect from %s sent no hello in time.",
                             FormatIPAddress(entry.Address).c_str()));
        DropFromLobby(number, true);
    }
}

void TNetReceiver::GivePlaces()
{
    ExpireLobby();
    // A hello that came too late to log on has a free place that nobody else waits for.
    for (int given = 0; given < kPlacesPerRound && lobby_.Waiting() == 0 && lobby_.Late() > 0 &&
                        PlaceFree() && !LobbyFull();
         ++given)
        PlaceFromLobby(lobby_.TakeLate().second);
    for (int given = 0; given < kPlacesPerRound;) {
        // Whole hellos first; part of one only while none waits, and only to a free place:
        // making room for it would only end another's claim for one that has not made its own.
        const bool whole = lobby_.Waiting(TLobby::TKind::Whole) > 0;
        if (lobby_.Waiting() == 0)
            return;
        if (!PlaceFree() && (!whole || !MakeRoom()))
            return;
        const auto [number, entry] =
            lobby_.Take(whole ? TLobby::TKind::Whole : TLobby::TKind::Partial, TClock::NowMs());
        if (number == 0)
            return;
        ++given;
        PlaceFromLobby(entry);
    }
}

void TNetReceiver::PlaceFromLobby(const TLobby::TEntry& entry)
{
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.Socket, nullptr);
    --lobbyWaiting_;
    // What it sent waits already: it is read now, before its time can run out. Its silence and
    // its half-sent hello in the lobby were its own time.
    if (TNetConnection* c =
            Place(entry.Socket, entry.Address, entry.Port, entry.OwnTime(TClock::NowMs()))) {
        Read(*c);
        Watch(*c);
    }
}

void TNetReceiver::CloseHard(int socket)
{
    // The peer sees a reset, and no TIME_WAIT is left behind.
    linger hard{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    ::close(socket);
}

int64_t TNetReceiver::CrowdedID() const
{
    return crowdedAccounts_.empty()
               ? 0
               : std::get<2>(*crowdedAccounts_.rbegin())->Connections.front()->ID;
}

bool TNetReceiver::MakeRoom()
{
    const int64_t chosen = order_.Choose(TClock::NowMs(), CrowdedID());
    TNetConnection* victim = chosen == 0 ? nullptr : Find(chosen);
    if (!victim)
        return false;
    if (victim->LoggedOn)
        NoteAccountCut(victim->Account, static_cast<int32_t>(victim->Line->Connections.size()));
    else
        LogConnection(Format("Connection limit reached: connection %s gives way to one that "
                             "waits.",
                             victim->Text().c_str()));
    TerminateAbnormally(*victim);
    return true;
}

void TNetReceiver::Enlist(TNetConnection& c)
{
    TLine& line = accountLines_[c.Account];
    line.Connections.push_back(&c);
    c.Place = std::prev(line.Connections.end());
    c.Line = &line;
    if (c.LargeRequests)
        ++line.Large;
    Reorder(line);
}

void TNetReceiver::Delist(TNetConnection& c)
{
    if (!c.Line)
        return;
    TLine& line = *c.Line;
    line.Connections.erase(c.Place);
    c.Line = nullptr;
    if (c.LargeRequests)
        --line.Large;
    Reorder(line);
    if (line.Connections.empty())
        accountLines_.erase(c.Account);
}

void TNetReceiver::Touch(TNetConnection& c)
{
    c.LastActivity = ++activityCounter_;
    if (!c.Line)
        return;
    TLine& line = *c.Line;
    const bool first = c.Place == line.Connections.begin();
    line.Connections.splice(line.Connections.end(), line.Connections, c.Place);
    if (first)
        Reorder(line);
}

void TNetReceiver::Reorder(TLine& line)
{
    const size_t holds = line.Connections.size();
    const size_t keeps = static_cast<size_t>(line.Large) == holds
                             ? static_cast<size_t>(storingAccountConnections_)
                             : static_cast<size_t>(kAccountConnections);
    const bool crowded = holds > keeps;
    const TLineKey key =
        crowded
            ? TLineKey{holds, -static_cast<int64_t>(line.Connections.front()->LastActivity), &line}
            : TLineKey{};
    if (line.Crowded == crowded && line.Key == key)
        return;
    if (line.Crowded)
        crowdedAccounts_.erase(line.Key);
    line.Crowded = crowded;
    line.Key = key;
    if (crowded)
        crowdedAccounts_.insert(key);
}

void TNetReceiver::NoteAccountCut(const std::string& account, int32_t holds)
{
    const int64_t now = MonotonicMs();
    EndAccountCuts(false);
    TAccountCuts& cuts = accountCuts_[account];
    if (cuts.Count == 0)
        LogMessage(Format("Connection limit reached: account %s holds %d connections, its least "
                          "recently active give way to new ones.",
                          account.c_str(), holds));
    ++cuts.Count;
    cuts.Last = now;
}

void TNetReceiver::EndAccountCuts(bool all)
{
    const int64_t now = MonotonicMs();
    for (auto it = accountCuts_.begin(); it != accountCuts_.end();) {
        if (!all && now - it->second.Last < kAccountCutEpisodeMs) {
            ++it;
            continue;
        }
        LogMessage(Format("Connections of account %s cut at the connection limit: %lld.",
                          it->first.c_str(), static_cast<long long>(it->second.Count)));
        it = accountCuts_.erase(it);
    }
}

void TNetReceiver::WaitTurn(TNetConnection& c, int state, THandshakeTurns::TStep step)
{
    const bool busy =
        StepsHeld() || !turns_.Empty() || (workers_ && handshakesAtWorkers_ >= handshakeThreads_);
    if (busy && step == THandshakeTurns::TStep::Begin)
        LogConnection(Format("Connection %s waits its turn for a handshake.", c.Text().c_str()));
    c.State = state;
    StopClock(c);
    turns_.Push(handshakesShared_ ? c.Address : 0, c.ID, step,
                handshakesShared_ && Proven(c.Address));
    ++waitingHandshakes_;
}

bool TNetReceiver::TurnsCanGo() const
{
    return !StepsHeld() && !turns_.Empty() &&
           (!workers_ || handshakesAtWorkers_ < handshakeThreads_ * (1 + kJobsAheadPerWorker));
}

void TNetReceiver::TakeTurns()
{
    for (int steps = 0; TurnsCanGo() && (workers_ || steps < kStepsPerRoundWithoutWorkers);) {
        const std::optional<int64_t> id = turns_.Pop();
        if (!id)
            return;
        TNetConnection* c = Find(*id);
        if (!c || !WaitsTurn(c->State))
            continue;  // gone meanwhile
        --waitingHandshakes_;
        ++steps;
        // Only this thread counts down; a new limit set meanwhile is taken as it is.
        for (int32_t allowed = handshakeStepsAllowed_; allowed > 0;)
            if (handshakeStepsAllowed_.compare_exchange_weak(allowed, allowed - 1))
                break;
        try {
            if (c->State == stWaitingTurn)
                SignHello(*c);
            else
                DecryptSecret(*c);
        } catch (const std::exception& e) {
            LogError(
                Format("Error on reading from connection %s: %s", c->Text().c_str(), e.what()));
            TerminateAbnormally(*c);
        }
        Watch(*c);
    }
}

void TNetReceiver::SignHello(TNetConnection& c)
{
    SecureRandomGenerate(c.Nonces.data() + kStormRandomSize, kStormRandomSize);
    THandshakeWorkers::TJob job;
    job.ConnectionID = c.ID;
    job.Kind = THandshakeWorkers::TKind::ServerHello;
    job.Nonces = c.Nonces;
    c.State = stSigning;
    RunHandshakeJob(c, job);
}

void TNetReceiver::DecryptSecret(TNetConnection& c)
{
    OX_ASSERT(c.Input.size() == kStormRSASize);
    THandshakeWorkers::TJob job;
    job.ConnectionID = c.ID;
    job.Kind = THandshakeWorkers::TKind::Secret;
    std::memcpy(job.Data, c.Input.data(), kStormRSASize);
    c.Expect(0);
    c.State = stDecrypting;
    RunHandshakeJob(c, job);
}

void TNetReceiver::RunHandshakeJob(TNetConnection& c, const THandshakeWorkers::TJob& job)
{
    if (workers_) {
        workers_->Submit(job);
        ++handshakesAtWorkers_;
    } else {
        THandshakeWorkers::TResult r =
            THandshakeWorkers::Perform(job, longTermKey_, temporaryKey_, temporaryPublic_);
        HandshakeWorkDone();
        if (!r.Error.empty())
            throw Exception(r.Error);
        Continue(c, r.Output);
    }
}

void TNetReceiver::HandleEvents(TNetConnection& c, uint32_t events)
{
    Touch(c);
    if (events & EPOLLOUT) {
        c.WaitingToWrite = false;
        Write(c);
    }
    if (c.WaitingForRoom) {
        // Nothing is read meanwhile; a peer that went is forgotten at once.
        if (events & (EPOLLHUP | EPOLLERR))
            CloseNormally(c);
        return;
    }
    if (!c.Dead && (events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        Read(c);
}

void TNetReceiver::Read(TNetConnection& c)
{
    try {
        uint8_t buffer[kReadSize];
        size_t total = 0;
        while (!c.Dead && !ReadsNothing(c.State) && !c.WaitingForRoom && total < kReadPerRound) {
            const size_t wanted = c.Wanted();
            // Nothing is expected: only a close may come now; a byte is a fault.
            const size_t asked = wanted == 0 ? 1 : std::min(c.ReadAhead(), sizeof(buffer));
            const ssize_t n = ::recv(c.Socket, buffer, asked, 0);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return;
                if (errno == EINTR)
                    continue;
                throw Exception(Format("Network error %d.", errno));
            }
            if (n == 0) {
                CloseNormally(c);
                return;
            }
            if (wanted == 0)
                throw Exception("Unexpected inbound data.");
            total += static_cast<size_t>(n);
            // Its step has begun; once whole, the server's turn or the next step clears it.
            if (!c.LoggedOn)
                order_.Begun(c.ID, TClock::NowMs());
            // A message handled ends the reading for this round: the peer sends nothing more
            // until it is answered, and whatever comes is seen in the next round.
            if (c.State == stRequest) {
                if (c.MessageStart < 0)
                    StartClock(c);
                // The parts of the request in the bytes read, each fed on its own.
                for (size_t used = 0; used < static_cast<size_t>(n);) {
                    const size_t part = std::min(c.Reader->Wanted(), static_cast<size_t>(n) - used);
                    if (part == 0)
                        throw Exception("Unexpected inbound data.");
                    c.Reader->Feed(buffer + used, part);
                    used += part;
                }
                if (c.Reader->Phase() == TStormRecordReader::TPhase::Body && !HoldRoom(c))
                    return;
                if (c.Reader->Phase() == TStormRecordReader::TPhase::Complete) {
                    ProcessRequest(c);
                    return;
                }
            } else {
                c.Input.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
                if (c.Input.size() == c.Expected) {
                    ProcessInput(c);
                    return;
                }
            }
        }
    } catch (const std::exception& e) {
        LogError(Format("Error on reading from connection %s: %s", c.Text().c_str(), e.what()));
        TerminateAbnormally(c);
    }
}

void TNetReceiver::ProcessInput(TNetConnection& c)
{
    auto* input = reinterpret_cast<uint8_t*>(c.Input.data());
    switch (c.State) {
    case stHello:
        ReadClientHello(input, c.Nonces);
        c.Expect(0);
        WaitTurn(c, stWaitingTurn, THandshakeTurns::TStep::Begin);
        break;
    case stSecret:
        // Kept in the input until its turn.
        WaitTurn(c, stSecretWaitingTurn, THandshakeTurns::TStep::Finish);
        break;
    case stGreeting:
        CheckGreeting(c.Machine->ClientOutbound(), TStormRole::Server, c.Nonces, input);
        c.Output.resize(kStormGreetingSize);
        MakeGreeting(c.Machine->ServerOutbound(), c.Nonces,
                     reinterpret_cast<uint8_t*>(c.Output.data()));
        c.Expect(0);
        c.State = stSendingGreeting;
        // The peer's turn again, as the greeting goes: a peer that never logs on may not keep
        // the connection idle.
        StartClock(c);
        Write(c);
        break;
    default:
        throw Exception(Format("Invalid network connection state %d.", c.State));
    }
}

// The handshake after a private-key step: send the signed hello, or build the keys from the
// decrypted secret (wiped here) and wait for the client's greeting.
void TNetReceiver::Continue(TNetConnection& c, std::string& output)
{
    // The peer's turn again, and its time.
    StartClock(c);
    // Active as its turn begins: it waited for the server.
    Touch(c);
    if (c.State == stSigning) {
        c.Output = output;
        c.State = stSendingHello;
        Write(c);
        return;
    }
    OX_ASSERT(c.State == stDecrypting && output.size() == kStormRSASize);
    c.Machine = std::make_unique<TStormMachine>(reinterpret_cast<const uint8_t*>(output.data()),
                                                output.size(), c.Nonces.data(), c.Nonces.size());
    WipeMemory(output.data(), static_cast<int64_t>(output.size()));
    c.Expect(kStormGreetingSize);
    c.State = stGreeting;
}

void TNetReceiver::TakeHandshakeResults()
{
    for (THandshakeWorkers::TResult& r : workers_->TakeResults()) {
        --handshakesAtWorkers_;
        TNetConnection* c = Find(r.ConnectionID);
        const int expected =
            r.Kind == THandshakeWorkers::TKind::ServerHello ? stSigning : stDecrypting;
        if (c && c->State == expected) {
            try {
                if (!r.Error.empty())
                    throw Exception(r.Error);
                Continue(*c, r.Output);
            } catch (const std::exception& e) {
                LogError(
                    Format("Error on reading from connection %s: %s", c->Text().c_str(), e.what()));
                TerminateAbnormally(*c);
            }
            Watch(*c);
        }
        WipeMemory(r.Output.data(), static_cast<int64_t>(r.Output.size()));
    }
}

void TNetReceiver::ProcessRequest(TNetConnection& c)
{
    // An honest program's first request is its logon, and the server takes a logon only as a
    // connection's first request: anything else before logon can never lead to one. It is
    // refused here, at no work of the server's, and counts as a refused logon.
    const std::string refusal = c.LoggedOn ? std::string() : RefusalBeforeLogon(c);
    std::unique_ptr<TInputStream> request = c.Reader->TakePayload();
    StopClock(c);
    // The place was of use: its address's connects in the lobby wait behind none that were
    // placed and sent nothing.
    if (!c.FirstRequestIn)
        lobby_.Forgive(c.Address);
    c.FirstRequestIn = true;
    if (!refusal.empty()) {
        request.reset();
        RefuseBeforeLogon(c, refusal);
        return;
    }
    // Logons from addresses where nobody has logged on go to the server a few at a time, in
    // turns between the addresses: however many such connections ask, a logon from an address
    // that has proved itself never waits behind theirs.
    if (!c.LoggedOn && !Proven(c.Address)) {
        if (unprovenLogonsAtServer_ >= kUnprovenLogonsAtServer) {
            c.WaitingLogon = std::move(request);
            c.State = stWaitingLogon;
            logonTurns_.Push(c.Address, c.ID, THandshakeTurns::TStep::Begin);
            return;
        }
        ++unprovenLogonsAtServer_;
        c.LogonAtServer = true;
    }
    Submit(c, request);
}

void TNetReceiver::Submit(TNetConnection& c, std::unique_ptr<TInputStream>& request)
{
    c.State = stAwaitingReply;
    std::string hubRefusal;
    if (!Hub().PutRequest(c.ID, request, &hubRefusal))
        throw Exception(hubRefusal);
}

void TNetReceiver::LogonDone(TNetConnection& c)
{
    if (!c.LogonAtServer)
        return;
    c.LogonAtServer = false;
    --unprovenLogonsAtServer_;
}

void TNetReceiver::AdmitLogons()
{
    // Those of an address that proved itself while they waited go at once, as its new ones do.
    for (;;) {
        const bool room = unprovenLogonsAtServer_ < kUnprovenLogonsAtServer;
        if (!room && !logonTurns_.ProvenWaiting())
            return;
        const std::optional<int64_t> id = logonTurns_.Pop(!room);
        if (!id)
            return;
        TNetConnection* c = Find(*id);
        if (!c || c->Dead || c->State != stWaitingLogon)
            continue;  // gone meanwhile
        if (!Proven(c->Address)) {
            ++unprovenLogonsAtServer_;
            c->LogonAtServer = true;
        }
        std::unique_ptr<TInputStream> request = std::move(c->WaitingLogon);
        try {
            Submit(*c, request);
        } catch (const std::exception& e) {
            LogError(
                Format("Error on reading from connection %s: %s", c->Text().c_str(), e.what()));
            TerminateAbnormally(*c);
        }
        Watch(*c);
    }
}

namespace {

// The bytes a request of channel starts with, and of its command when one is given.
std::string RequestPrefix(int64_t channel, const char* command = nullptr)
{
    TFastMemoryStream s;
    WriteStreamInt64(s, channel);
    if (command)
        WriteStreamSizedString(s, command);
    std::string bytes(static_cast<size_t>(s.Size()), '\0');
    s.SetPosition(0);
    s.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

}  // namespace

std::string TNetReceiver::RefusalBeforeLogon(const TNetConnection& c)
{
    static const std::string logon = RequestPrefix(kLogonChannel, kLogonCommand);
    static const std::string validation = RequestPrefix(kLogonChannel, "VALIDATEUSER");
    static const std::string logonChannel = RequestPrefix(kLogonChannel);
    const TStormRecordReader& reader = *c.Reader;
    const bool isLogon = reader.PayloadStartsWith(logon);
    if (isLogon && !c.FirstRequestIn)
        return {};
    // The server's own words for what it would refuse.
    if (isLogon)
        return CreateLogonNotFirstException().what();
    if (reader.PayloadStartsWith(logonChannel) && !reader.PayloadStartsWith(validation))
        return CreateUnknownCommandException().what();
    return GetAccessDeniedMessage();
}

void TNetReceiver::RefuseBeforeLogon(TNetConnection& c, const std::string& refusal)
{
    Hub().CountRefusedLogon(c.ID);
    std::unique_ptr<TStream> reply = THub::MakeErrorReply(refusal);
    const int64_t size = reply->Size();
    c.Writer->Begin(std::move(reply), size);
    c.State = stSendingReply;
    // The count as the hub keeps it, for its place and its close after the last refusal.
    CheckLogon(c);
    StartClock(c);
    Write(c);
}

void TNetReceiver::Write(TNetConnection& c)
{
    try {
        for (;;) {
            if (c.SendCount == 0 && c.Output.empty() && !(c.Writer && c.Writer->Active())) {
                c.SendBuffer.reset();
                OutputComplete(c);
                return;
            }
            if (!c.SendBuffer)
                c.SendBuffer = std::make_unique_for_overwrite<uint8_t[]>(kSendBufferSize);
            // Fill the buffer behind the unsent bytes: handshake bytes, or the reply record
            // encrypted in place as it is copied in.
            if (c.SendOffset > 0 && c.SendCount > 0 &&
                c.SendOffset + c.SendCount == kSendBufferSize) {
                std::memmove(c.SendBuffer.get(), c.SendBuffer.get() + c.SendOffset, c.SendCount);
                c.SendOffset = 0;
            } else if (c.SendCount == 0) {
                c.SendOffset = 0;
            }
            uint8_t* free = c.SendBuffer.get() + c.SendOffset + c.SendCount;
            const size_t room = kSendBufferSize - c.SendOffset - c.SendCount;
            if (!c.Output.empty()) {
                const size_t n = std::min(room, c.Output.size());
                std::memcpy(free, c.Output.data(), n);
                c.Output.erase(0, n);
                c.SendCount += n;
            } else if (c.Writer && c.Writer->Active()) {
                c.SendCount += c.Writer->Fill(free, room);
            }
            if (c.SendCount == 0) {
                c.SendBuffer.reset();
                OutputComplete(c);
                return;
            }
            // The pieces of one message go out together; only a full buffer or the end of
            // the message is sent.
            const bool more = !c.Output.empty() || (c.Writer && c.Writer->Active());
            if (more && c.SendOffset + c.SendCount < kSendBufferSize)
                continue;
            const ssize_t n =
                ::send(c.Socket, c.SendBuffer.get() + c.SendOffset, c.SendCount, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    c.WaitingToWrite = true;
                    return;
                }
                if (errno == EINTR)
                    continue;
                throw Exception(Format("Network error %d.", errno));
            }
            c.SendOffset += static_cast<size_t>(n);
            c.SendCount -= static_cast<size_t>(n);
        }
    } catch (const std::exception& e) {
        LogError(Format("Error on writing to connection %s: %s", c.Text().c_str(), e.what()));
        TerminateAbnormally(c);
    }
}

void TNetReceiver::OutputComplete(TNetConnection& c)
{
    switch (c.State) {
    case stSendingHello:
        c.Expect(kStormSecretMessageSize);
        c.State = stSecret;
        break;
    case stSendingGreeting:
        // The handshake's buffers are not needed again.
        std::string().swap(c.Input);
        std::string().swap(c.Output);
        c.Reader = std::make_unique<TStormRecordReader>(
            c.Machine->ClientOutbound(), TStormRole::Server,
            std::min<int32_t>(maxRequestSize_, kLogonRequestSize));
        c.Writer = std::make_unique<TStormRecordWriter>(c.Machine->ServerOutbound());
        c.State = stRequest;
        break;
    case stSendingReply:
        c.State = stRequest;
        if (!c.LoggedOn && c.RefusedLogons >= kLogonRefusals) {
            // Its refusal has gone out; a client that keeps trying on it gets nothing more. It
            // keeps its place until its time to log on is over or a newcomer needs the place
            // (its refusals put it first): closed, it would come back as a newcomer itself.
            LogConnection(Format("Connection %s refused %d times: nothing more is read from it.",
                                 c.Text().c_str(), c.RefusedLogons));
            c.State = stRefused;
        }
        break;
    default:
        // Nothing was being sent (a write event while reading): nothing to do.
        break;
    }
}

void TNetReceiver::SendResponses()
{
    while (std::optional<THub::TFetchedResponse> fetched = Hub().FetchResponse(ReceiverIndex())) {
        TNetConnection* c = Find(fetched->ConnectionID);
        if (!c)
            continue;  // the connection went meanwhile
        if (c->State != stAwaitingReply) {
            LogError(Format("Network connection %s: invalid state (expected %d, found %d).",
                            c->Text().c_str(), stAwaitingReply, c->State));
            TerminateAbnormally(*c);
            continue;
        }
        ReleaseRoom(*c);
        LogonDone(*c);
        try {
            // A reply stream is read once from its start to its end; it may not seek.
            std::unique_ptr<TStream> response = std::move(fetched->Response);
            OX_ASSERT(response != nullptr);
            const int64_t size = response->Size();
            if (size > kStormMaxResponseLength - 2 - kStormMaxPadding)
                throw Exception(
                    Format("Reply too large: %lld bytes.", static_cast<long long>(size)));
            c->Writer->Begin(std::move(response), size);
            c->State = stSendingReply;
            // The logon, when this answers one, is stored by now. Before it the peer's time
            // runs from here: reading the reply is its part.
            CheckLogon(*c);
            if (!c->LoggedOn) {
                StartClock(*c);
                Touch(*c);
            }
        } catch (const std::exception& e) {
            LogError(Format("Error on writing to connection %s: %s", c->Text().c_str(), e.what()));
            TerminateAbnormally(*c);
            continue;
        }
        Write(*c);
        Watch(*c);
    }
    // After the replies, whose fetching reset the event: a notice that comes later sets it.
    std::vector<int64_t> held;
    {
        const std::lock_guard lock(heldMutex_);
        held.swap(heldReplies_);
    }
    for (const int64_t id : held) {
        TNetConnection* c = Find(id);
        if (!c || c->State != stAwaitingReply || c->LoggedOn)
            continue;
        // The server has decided on its logon, and holds the refusal a while: the logon's place
        // at the server goes back now, and the connection can log on no more.
        LogonDone(*c);
        order_.Answered(c->ID, TClock::NowMs());
    }
}

void TNetReceiver::ResponseHeld(int64_t connectionID)
{
    {
        const std::lock_guard lock(heldMutex_);
        heldReplies_.push_back(connectionID);
    }
    ResponseEvent().SetEvent();
}

void TNetReceiver::CheckTimeouts()
{
    if (receiveTimeout_ <= 0)
        return;
    const int64_t now = TClock::NowMs();
    while (!clocks_.empty() && now > clocks_.front().first) {
        std::pop_heap(clocks_.begin(), clocks_.end(), std::greater<>());
        const auto [deadline, id] = clocks_.back();
        clocks_.pop_back();
        TNetConnection* c = Find(id);
        if (!c || c->MessageStart < 0 || c->Deadline != deadline)
            continue;
        // Its own time to log on is over, but it is cut for it only while a newcomer waits for
        // its place: at a server with room a slow or lossy student keeps it to the time-out.
        if (c->LogonBound && (PlaceFree() || !lobby_.Wanted(now))) {
            const int64_t left = c->FirstRequestIn
                                     ? receiveTimeout_
                                     : std::max<int64_t>(0, receiveTimeout_ - c->SpentBeforeLogon);
            c->LogonBound = false;
            c->Deadline = c->MessageStart + left;
            if (now <= c->Deadline) {
                clocks_.emplace_back(c->Deadline, c->ID);
                std::push_heap(clocks_.begin(), clocks_.end(), std::greater<>());
                continue;
            }
        }
        if (c->LogonBound)
            LogError(Format("Connection %s has not logged on in time.", c->Text().c_str()));
        else
            LogError(Format("Connection %s timed out.", c->Text().c_str()));
        TerminateAbnormally(*c);
    }
}

void TNetReceiver::CheckLogon(TNetConnection& c)
{
    if (c.LoggedOn)
        return;
    bool loggedOn = false, large = false;
    std::string account;
    {
        THubLock lock(Hub());
        const TConnection* connection = Hub().GetConnectionByID(c.ID);
        loggedOn = connection && !connection->Variables.empty();
        if (connection)
            c.RefusedLogons = connection->RefusedLogons;
        if (loggedOn) {
            large = !ValueOfList(connection->Variables, kLargeRequestsVariable).empty();
            account = ValueOfList(connection->Variables, kAccountVariable);
        }
    }
    if (!loggedOn) {
        // Answered without a logon: it can log on no more, and has no claim to its place.
        order_.Answered(c.ID, TClock::NowMs());
        return;
    }
    c.LoggedOn = true;
    c.Account = account.empty() ? Format("#%lld", static_cast<long long>(c.ID)) : account;
    c.LargeRequests = large;
    const bool proving = !Proven(c.Address);
    order_.LoggedOn(c.ID);
    // Its address's handshakes and logons waiting their turns take those of a proven address.
    if (proving) {
        if (handshakesShared_)
            turns_.Prove(c.Address);
        logonTurns_.Prove(c.Address);
        lobby_.Prove(c.Address);
    }
    Enlist(c);
    c.Reader->SetMaxLength(large ? maxRequestSize_ : studentRequestSize_);
}

bool TNetReceiver::HoldRoom(TNetConnection& c)
{
    const int64_t length = c.Reader->Length();
    if (c.Held > 0 || c.WaitingForRoom || length <= kLogonRequestSize)
        return true;
    c.LargeRoom = length > studentRequestSize_;
    TRoomPool& pool = c.LargeRoom ? largePool_ : studentPool_;
    c.WaitingForRoom = true;
    ++waitingForRoom_;
    pool.Waiting.push_back(c.ID);
    GrantWaiting(pool, &c);
    if (!c.WaitingForRoom)
        return true;
    // Waiting is no fault of the peer's: its time starts again once it may send.
    StopClock(c);
    LogConnection(Format("Connection %s waits for room for a request of %lld bytes.",
                         c.Text().c_str(), static_cast<long long>(length)));
    return false;
}

void TNetReceiver::ReleaseRoom(TNetConnection& c)
{
    if (!c.WaitingForRoom && c.Held == 0)
        return;
    TRoomPool& pool = c.LargeRoom ? largePool_ : studentPool_;
    if (c.WaitingForRoom) {
        c.WaitingForRoom = false;
        --waitingForRoom_;
        std::erase(pool.Waiting, c.ID);
    }
    if (c.Held > 0) {
        pool.Held -= c.Held;
        Reduce(pool.HeldByAddress, c.Address, c.Held);
        Reduce(pool.HeldByAccount, c.Account, c.Held);
        bufferHeld_ -= c.Held;
        c.Held = 0;
    }
    GrantWaiting(pool, nullptr);
}

void TNetReceiver::GrantWaiting(TRoomPool& pool, const TNetConnection* reading)
{
    const auto heldBy = [](const auto& tally, const auto& key) {
        const auto it = tally.find(key);
        return it == tally.end() ? int64_t{0} : it->second;
    };
    // First the requests of accounts that hold none of the pool, so a student's request never
    // waits behind other accounts' that hold some; then the others. Each pass in the order they
    // came, but an account or address that holds its share holds no one back: the next one's
    // request goes in past it.
    std::vector<int64_t> granted;
    bool full = false;
    for (const bool newcomers : {true, false}) {
        for (auto it = pool.Waiting.begin(); !full && it != pool.Waiting.end();) {
            TNetConnection* c = Find(*it);
            if (!c) {
                it = pool.Waiting.erase(it);
                continue;
            }
            const int64_t length = c->Reader->Length();
            const int64_t accountHeld = heldBy(pool.HeldByAccount, c->Account);
            if ((newcomers && accountHeld > 0) || accountHeld + length > pool.AccountShare ||
                heldBy(pool.HeldByAddress, c->Address) + length > pool.AddressShare) {
                ++it;
                continue;
            }
            // The first that does not fit waits for room before any later one.
            full = pool.Held + length > pool.Capacity;
            if (full)
                break;
            c->Held = length;
            c->WaitingForRoom = false;
            --waitingForRoom_;
            pool.Held += length;
            pool.HeldByAddress[c->Address] += length;
            pool.HeldByAccount[c->Account] += length;
            bufferHeld_ += length;
            it = pool.Waiting.erase(it);
            if (c != reading)
                granted.push_back(c->ID);
        }
    }
    // Watching again may end a connection, which gives its room back: only once the list
    // is left alone.
    for (const int64_t id : granted) {
        if (TNetConnection* c = Find(id)) {
            StartClock(*c);
            Watch(*c);
        }
    }
}

bool TNetReceiver::Proven(uint32_t address) const
{
    if (order_.Proven(address))
        return true;
    const auto it = lastProven_.find(address);
    return it != lastProven_.end() && TClock::NowMs() - it->second < kProvenMemoryMs;
}

void TNetReceiver::RememberProven(uint32_t address)
{
    const int64_t now = TClock::NowMs();
    if (const auto it = lastProven_.find(address); it != lastProven_.end()) {
        provenOrder_.erase({it->second, address});
        it->second = now;
    } else {
        lastProven_.emplace(address, now);
    }
    provenOrder_.emplace(now, address);
    // The addresses proven longest ago are forgotten first.
    while (provenOrder_.size() > kProvenRemembered) {
        lastProven_.erase(provenOrder_.begin()->second);
        provenOrder_.erase(provenOrder_.begin());
    }
}

void TNetReceiver::Forget(TNetConnection& c)
{
    ReleaseRoom(c);
    // The server goes on with its logon; its turn is given on meanwhile.
    LogonDone(c);
    c.WaitingLogon.reset();
    order_.Ended(c.ID);
    if (c.LoggedOn && !order_.Proven(c.Address))
        RememberProven(c.Address);
    Delist(c);
    if (workers_ && AwaitingWorker(c.State))
        handshakesAtWorkers_ -= workers_->Cancel(c.ID);
    // Its entry in the turns is skipped when it comes up.
    if (WaitsTurn(c.State))
        --waitingHandshakes_;
    c.Dead = true;
    --live_;
    dead_.push_back(c.ID);
    Hub().CloseConnection(c.ID);
}

void TNetReceiver::CloseSocket(TNetConnection& c)
{
    // Closing drops the epoll entry too, unless the descriptor lives on elsewhere: it is
    // taken out first.
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.Socket, nullptr);
    ::close(c.Socket);
    c.Socket = -1;
}

void TNetReceiver::CloseNormally(TNetConnection& c)
{
    if (c.Dead)
        return;
    Forget(c);
    CloseSocket(c);
    LogConnection(Format("Connection %s closed.", c.Text().c_str()));
}

void TNetReceiver::TerminateAbnormally(TNetConnection& c)
{
    if (c.Dead)
        return;
    Forget(c);
    // Closed hard: the peer sees a reset, and no TIME_WAIT is left behind.
    linger hard{1, 0};
    ::setsockopt(c.Socket, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    CloseSocket(c);
    LogError(Format("Connection %s terminated abnormally.", c.Text().c_str()));
}

void TNetReceiver::RemoveDead()
{
    for (const int64_t id : dead_)
        connections_.erase(id);
    dead_.clear();
}

void TNetReceiver::Shutdown()
{
    for (const auto& [id, c] : connections_) {
        try {
            TerminateAbnormally(*c);
        } catch (const std::exception& e) {
            LogError(Format("Unhandled exception: %s", e.what()));
        }
    }
    connections_.clear();
    dead_.clear();
    clocks_.clear();
    while (const int64_t number = lobby_.Oldest())
        ::close(lobby_.Leave(number).Socket);
    workers_.reset();
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
    }
    if (epoll_ >= 0) {
        ::close(epoll_);
        epoll_ = -1;
    }
    DisposeIFPrivateKey(temporaryKey_);
    DisposeIFPublicKey(temporaryPublic_);
    DisposeIFPrivateKey(longTermKey_);
    LogSuppressed();
    EndAccountCuts(true);
    LogMessage("Stopped.");
}
