#pragma once
// The hub receiver that serves remote workstations: one thread listens on a TCP port, runs the
// server side of the secure channel on every accepted connection, puts each decrypted request
// into the hub and sends the hub's reply back protected. Settings come from the section
// "NetReceiver": Port (1..65535), MaxConnections (0: no limit; never more than the process's
// open files limit leaves room for beside the lobby, whatever the setting; see below for who gets
// the places), MaxRequestSize
// (bytes, at most 1 GiB, 320 MiB when empty: the largest request of a caller whose logon allows
// large requests, an account that stores objects), MaxStudentRequestSize (bytes, the largest
// request of any other caller who has logged on, students among them; 256 KiB when empty, at most
// MaxRequestSize), MaxRequestBuffer (bytes of requests larger than MaxStudentRequestSize held at a
// time, at least MaxRequestSize, four times MaxRequestSize when empty), MaxStudentRequestBuffer
// (bytes of the smaller requests held at a time, at least MaxStudentRequestSize, 256 times it when
// empty; the two are apart, so a small request never waits for room that large ones hold; requests
// up to kLogonRequestSize hold none), ReceiveTimeout (milliseconds each step of a handshake or a
// begun request may take, and a connection that has not logged on may stay idle; a connection's own
// time from its connect until its first request is in, over all the handshake's steps, is bounded
// by it too, and until its logon by TPlaceOrder::kLogonAllowances of its allowances as well,
// whatever it sends; a wait for the server, such as a handshake's for its turn at the private-key
// work, is the server's and does not count; 0 for no limit at all, 60000 when empty; from a
// connection refused kLogonRefusals times before
// logon nothing more is read once the last refusal has gone: it keeps its place until its time to
// log on is over or a newcomer needs it (it can log on no more); closed, it would only come back
// as a newcomer), HandshakeThreads (workers for the handshakes' private-key operations, 0 to
// make them on the receiver's thread, the number of processors when empty), HandshakesPerAddress (0
// gives the private-key work to the handshakes in the order they come; any other number, and empty,
// shares it between source addresses while handshakes wait for it: they take turns, so one that
// floods the server gets its share and an address alone all of it, and addresses that hold a
// logged-on connection take three turns in four while others wait too; older files gave a number a
// second here, which limits nothing now) and the long-term private key Key.P, Key.Q, Key.DP,
// Key.DQ, Key.C in hexadecimal (the port is bound before the temporary key is made). Lines about
// single connections (accepted, closed, refused) go through a throttle as the error lines do, so a
// flood of connects cannot fill the disk. A connection counts as logged on once the hub holds a
// variable of it (the logon stores the caller's token there, and its account as kAccountVariable);
// until then its requests are limited to kLogonRequestSize, and the receiver takes its first
// request when it is a logon and nothing else: the server takes a logon only as a connection's
// first request, so anything else before logon can never lead to one. Such a request is answered at
// once in the server's words, reaches no processor, and counts as a refused logon.
// Before logon the server's scarce things are its places, its private-key work, its logon checks
// and its queue of connects, and the same principles share all of them:
// - Each goes in turns between source addresses (THandshakeTurns): the address whose last turn
//   lies furthest back first, and an address that holds a logged-on connection (it has proved
//   itself, as a class's router once its first student is in) three turns in four while others
//   wait. Logons from addresses that hold no logged-on connection reach the server
//   kUnprovenLogonsAtServer at a time so; those of an address that holds one go at once.
// - A share is held only while its own work is done: a handshake's turn while a worker signs or
//   decrypts, a logon's place at the server until the server has decided (a refusal the throttle
//   holds gives it back, ResponseHeld), a place while its connection may still log on and its
//   peer keeps its pace, its own steps (what the server waits for from it) taking no more than one
//   allowance of its round trip in all, as a student's logon does (TPlaceOrder). Waits for the
//   server, for a turn or for a held reply never count against a connection.
// - What a peer claims is read from what its socket holds and bounded: the round trip its
//   allowance is given for (TPlaceOrder::kMaxRoundTripMs at most), whether its step has come
//   whole (a step begun and not finished holds nothing against a newcomer's whole hello), whether
//   a connect has spoken (looked at when it is accepted and before it is let go, whatever round
//   the receiver saw its bytes in).
// - A newcomer never takes the place of a connection that keeps its claim: at the connection
//   limit it waits, accepted, in the lobby (TLobby: kLobbyPerPlace connects a place, out of the
//   places' share of the open files; nothing is read from it there, and it goes once its peer
//   closes) and gets a place in its address's turn once it has sent a whole hello (part of one
//   only a free place while no whole one waits, and within its own time), when one frees or
//   gives way: a connection that can log on no more (answered without a logon), one whose peer
//   has spent its allowance, the one late longest first, one in the middle of a step, or a
//   logged-on one of the account that holds the most past what a user's program needs. So the
//   system's queue of connects stays short whatever comes, and past the lobby's size a connect
//   goes only for a silence it had the time to break, for part of a hello, or as one of the
//   address that holds most of it, the one placed last of those (a place whose connection asked
//   for nothing, not even a logon, counts against its address; one that asked does not).
// - Nothing an honest user does counts against his address: a refused logon ends only its own
//   connection's claim, and its place counts as used.
// A request that
// finds no room in its buffer waits unread until one is answered. One account holds at most
// kAccountRequests requests of a buffer's largest size at a time, whatever its connections and
// addresses, and one source address at most half of a buffer (or one request of the buffer's
// largest size); past either, its requests wait while others go in. Below them, a request of an
// account that holds none of the buffer goes first, the others in the order they came. All else
// runs on the receiver's thread, which waits with epoll on its sockets, the hub's response event,
// the workers' result event and its quit event, so that a round costs what is ready, not the number
// of connections. Its time-outs follow TClock. When the process runs out of file descriptors,
// accepting pauses for a while.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tech/core/LogThrottle.h"
#include "tech/crypt/MpIF.h"
#include "tech/storm/HandshakeTurns.h"
#include "tech/storm/HandshakeWorkers.h"
#include "tech/storm/Lobby.h"
#include "tech/storm/PlaceOrder.h"
#include "tech/transport/Receiver.h"

class TNetConnection;

// Live logged-on connections of one account, the least recently active first: the receiver
// orders them for a cut at its connection limit.
struct TNetLine {
    // (size, -activity of its least recently active, line): the last in an order is the
    // largest line, and among equals the one whose least recently active connection is.
    using TKey = std::tuple<size_t, int64_t, const TNetLine*>;
    std::list<TNetConnection*> Connections;
    int32_t Large = 0;     // those whose logon allows large requests
    bool Crowded = false;  // past what the account keeps: its Key is in the order
    TKey Key{};
};

class TNetReceiver : public TReceiver {
    OX_CLASS(TNetReceiver, TReceiver);

public:
    // The largest request accepted at all.
    static constexpr int32_t kMaxRequestSizeLimit = 0x40000000;
    // When empty, MaxRequestSize takes the largest test the program loads from a file and
    // stores in one request: 256 MiB of content (its text and pictures, as a test file may
    // hold them), with room for how the stored object and the request frame them.
    static constexpr int32_t kDefaultMaxRequestSize = 320 << 20;
    static constexpr int32_t kDefaultBufferRequests = 4;
    // When empty, MaxStudentRequestSize takes room for the largest answer a student sends (an
    // ordering question of a thousand items takes a few dozen kilobytes) several times over.
    static constexpr int32_t kDefaultStudentRequestSize = 256 << 10;
    static constexpr int32_t kDefaultStudentBufferRequests = 256;
    // Requests of a buffer's largest size one account may hold at a time: room for each of a
    // student's windows, and for a request of a connection that broke before its answer.
    static constexpr int32_t kAccountRequests = 4;
    // Connections of one account never cut at the connection limit: a user's program needs
    // its main connection, its answers' connection and the successor of one that broke. An
    // account that stores objects (a teacher's, a node's) keeps up to a quarter of the limit.
    static constexpr int32_t kAccountConnections = 3;
    // A connection whose logon was refused this many times is read no more.
    static constexpr int32_t kLogonRefusals = 3;
    // Logons from addresses where nobody has logged on that the server works on at once.
    static constexpr int32_t kUnprovenLogonsAtServer = 4;
    // How long an address counts as proven once its last logged-on connection is gone, and how
    // many such addresses are remembered at most.
    static constexpr int64_t kProvenMemoryMs = 15 * 60 * 1000;
    static constexpr size_t kProvenRemembered = 4096;
    static constexpr int32_t kDefaultReceiveTimeout = 60000;
    static constexpr size_t kSendBufferSize = 7000;
    static constexpr size_t kReadSize = 4096;
    // The largest request before logon: a logon with long names fits many times over.
    static constexpr int32_t kLogonRequestSize = 16384;

    // MaxConnections as it applies under an open files limit (RLIM_INFINITY: none): a quarter
    // of the files, and at least 64, stay for the rest of the process; of the others the
    // lobby keeps a few for itself (kLobbyFloor, or a quarter when there are few).
    static int32_t EffectiveConnectionLimit(int32_t configured, uint64_t openFilesLimit);
    // The connects the lobby holds at most beside that many places: kLobbyPerPlace a place, as
    // far as the files the places leave of the receiver's share allow.
    static size_t LobbySize(int32_t connections, uint64_t openFilesLimit);
    static constexpr int32_t kLobbyPerPlace = 16;
    static constexpr int32_t kLobbyFloor = 64;

    TNetReceiver();
    ~TNetReceiver() override;

    // Bytes of requests held now (any thread): what the announced requests take of the two
    // buffers.
    int64_t HeldRequestBytes() const { return bufferHeld_; }
    // Requests that wait for room in a buffer now (any thread).
    int32_t RequestsWaitingForRoom() const { return waitingForRoom_; }
    // Connections whose handshake waits for its turn at the private-key work (any thread).
    int32_t WaitingHandshakes() const { return waitingHandshakes_; }
    // Connections accepted so far, those refused at the limit too (any thread).
    int64_t Accepts() const { return accepts_; }
    // The CPU time of the receiver's thread so far, in nanoseconds; 0 before it runs (any
    // thread; for benchmarks).
    int64_t CpuNanoseconds() const;
    // From now on at most steps more of the handshakes' private-key steps start, -1 for no
    // limit (any thread; for tests: at the limit the receiver behaves as with every worker busy).
    void LimitHandshakeSteps(int32_t steps) { handshakeStepsAllowed_ = steps; }
    // For tests, whose connections all come from 127.0.0.1: the next connection accepted from
    // that local port is taken as coming from address ("10.0.0.2"), and, when roundTripMs is
    // given, as having that round trip (any thread, before the connect).
    void TakePeerPortAs(uint16_t port, const std::string& address, int64_t roundTripMs = -1);
    // Connects waiting in the lobby for a place now (any thread).
    int32_t LobbyConnects() const { return lobbyWaiting_; }
    // Whether, as the receiver last looked, a connect waits that would take a place (for tests).
    bool LobbyWantsPlace() const { return lobbyWants_; }
    // For a model of the server's processors: work is called after each private-key step of
    // a handshake, on the thread that made it, one call at a time (any thread; empty: none; it
    // returns once no call of the former work runs).
    void SetHandshakeWork(std::function<void()> work);

    void ResponseHeld(int64_t connectionID) override;

protected:
    void Run(const std::vector<std::string>& params) override;

private:
    using TLine = TNetLine;
    using TLineKey = TNetLine::TKey;

    void ReadSettings(const std::vector<std::string>& params);
    void Listen();
    void WatchDescriptors();
    void Serve();
    void WatchListener(bool accepting);
    void Accept();
    // A connect takes a place: a connection of the hub, watched, its peer's first step begun
    // (spentMs of its own time before it, in the lobby); null when it could not be watched.
    TNetConnection* Place(int socket, uint32_t peer, uint16_t peerPort, int64_t spentMs = 0);
    bool PlaceFree() const;
    // No connect may wait more: the places and the lobby hold all the files they may take.
    bool LobbyFull() const;
    // A connect that finds no place free, or others waiting for one, waits in the lobby (TLobby):
    // its socket accepted, read from only once it has a place, looked at (never read) to tell
    // what it holds; it goes as soon as its peer closes, so that closed connects fill no lobby.
    void EnterLobby(int socket, uint32_t peer, uint16_t peerPort, TLobby::TKind kind);
    // What the socket holds now, without reading it; none when its peer has closed it.
    static std::optional<TLobby::TKind> Judge(int socket);
    // Bytes or a close came on the lobby's connect number.
    void LobbySpoke(int64_t number, uint32_t events);
    // The lobby's connect number holds kind now.
    void LobbyHeard(int64_t number, TLobby::TKind kind);
    // Makes room in a full lobby for a connect of kind from arriving; false when the newcomer
    // itself is the one to go.
    bool MakeLobbyRoom(uint32_t arriving, TLobby::TKind kind);
    void DropFromLobby(int64_t number, bool refused);
    // Connects that waited past the receive time-out go.
    void ExpireLobby();
    // Places for the connects that wait, in their turns, as places free or give way.
    void GivePlaces();
    // A connect out of the lobby gets its place and is read at once.
    void PlaceFromLobby(const TLobby::TEntry& entry);
    // Whether the address holds a logged-on connection, or held one within kProvenMemoryMs: a
    // class whose students left and come again (behind the same router) is the same class.
    bool Proven(uint32_t address) const;
    void RememberProven(uint32_t address);
    static void CloseHard(int socket);
    // The bytes a socket holds before it wakes the receiver (its peer's close wakes it always).
    static void SetReceiveLowWater(int socket, size_t bytes);
    // The round trip of the connection's peer in milliseconds, as the system measures it.
    int64_t RoundTripMs(const TNetConnection& c) const;
    // The same of a connect's socket, before it has a connection (port: its peer's).
    int64_t SocketRoundTripMs(int socket, uint16_t port);
    void PauseAccepting(int error);
    int WaitTimeout(int64_t now) const;
    void HandleEvents(TNetConnection& c, uint32_t events);
    // Brings the events watched on the connection's socket in line with its state.
    void Watch(TNetConnection& c);
    TNetConnection* Find(int64_t id) const;
    // Starts the time a handshake step, a request or the wait for a logon may take; before
    // its first request is in, a connection has what is left of its time for all of them, and
    // before its logon what is left of TPlaceOrder::kLogonAllowances of its allowances.
    void StartClock(TNetConnection& c);
    // Stops the time of the connection's step (it waits for the server now, or its step is
    // done), counting it against the connection's time before its logon.
    void StopClock(TNetConnection& c);
    void Read(TNetConnection& c);
    void ProcessInput(TNetConnection& c);
    void ProcessRequest(TNetConnection& c);
    // Before logon: empty for the connection's first request when it is a logon, else the
    // refusal of a request that can never lead to one, in the server's words.
    static std::string RefusalBeforeLogon(const TNetConnection& c);
    // Answers such a request itself, counted as a refused logon.
    void RefuseBeforeLogon(TNetConnection& c, const std::string& refusal);
    // Hands the request to the hub, the connection waiting for its reply.
    void Submit(TNetConnection& c, std::unique_ptr<TInputStream>& request);
    // A logon from an address where nobody has logged on has been answered or gone.
    void LogonDone(TNetConnection& c);
    // Such logons waiting their turn go to the server while it works on fewer than
    // kUnprovenLogonsAtServer of them.
    void AdmitLogons();
    void Write(TNetConnection& c);
    void OutputComplete(TNetConnection& c);
    void SendResponses();
    void TakeHandshakeResults();
    void Continue(TNetConnection& c, std::string& output);
    void CheckTimeouts();
    void CheckLogon(TNetConnection& c);
    // The room of one of the two request buffers.
    struct TRoomPool {
        int64_t Capacity = 0;
        int64_t AddressShare = 0;
        int64_t AccountShare = 0;
        int64_t Held = 0;
        std::unordered_map<uint32_t, int64_t> HeldByAddress;     // addresses holding some
        std::unordered_map<std::string, int64_t> HeldByAccount;  // accounts holding some
        std::deque<int64_t> Waiting;  // connection IDs, in the order they came
    };
    // Holds room for the request announced, or queues the connection until there is room;
    // true when it may read on.
    bool HoldRoom(TNetConnection& c);
    void ReleaseRoom(TNetConnection& c);
    // Gives room to the waiting connections of the pool that may have it now; reading is the
    // connection being read, whose clock and watched events its caller sees to.
    void GrantWaiting(TRoomPool& pool, const TNetConnection* reading);
    // Marks the connection dead and gives up what it holds (room, queued work, the hub's end).
    void Forget(TNetConnection& c);
    void CloseNormally(TNetConnection& c);
    void TerminateAbnormally(TNetConnection& c);
    void CloseSocket(TNetConnection& c);
    void RemoveDead();
    void Shutdown();
    void LogMessage(const std::string& text);
    void LogError(const std::string& text);
    void LogSuppressed();
    // A line about one connection: throttled like the errors, written as a message.
    void LogConnection(const std::string& text);
    // At the connection limit, for a connect that waits with a whole hello: cuts the one the
    // order chooses (see TPlaceOrder; of an account past what it keeps, its least recently
    // active). False when none may go: the connect waits on.
    bool MakeRoom();
    // The first connection of the account that holds the most past what it keeps; 0: none.
    int64_t CrowdedID() const;
    void HandshakeWorkDone();
    // A logged-on connection is in its account's line, kept as the connections change, so that
    // a cut reads it without a walk.
    void Enlist(TNetConnection& c);
    void Delist(TNetConnection& c);
    // The connection was active: the last of its line, or of its equals in the order.
    void Touch(TNetConnection& c);
    // Puts the account's line where its size and its least recently active connection place it
    // once it holds more than the account keeps; else out of the order.
    void Reorder(TLine& line);
    // Writes the line of an account whose connections give way at the limit, once an episode.
    void NoteAccountCut(const std::string& account, int32_t holds);
    void EndAccountCuts(bool all);
    // The connection's next private-key step (signing its hello, decrypting its secret) waits
    // for its turn; its time does not run meanwhile.
    void WaitTurn(TNetConnection& c, int state, THandshakeTurns::TStep step);
    // True when a step waits and the workers (or this thread) would take it now.
    bool TurnsCanGo() const;
    bool StepsHeld() const { return handshakeStepsAllowed_ == 0; }
    // Starts the steps whose turn it is, as far as the workers take them.
    void TakeTurns();
    // The server hello of a connection whose client hello was read: signed by a worker, or
    // here when there are none.
    void SignHello(TNetConnection& c);
    void DecryptSecret(TNetConnection& c);
    // The job on a worker, or here when there are none.
    void RunHandshakeJob(TNetConnection& c, const THandshakeWorkers::TJob& job);

    int listener_ = -1;
    int epoll_ = -1;
    bool listenerWatched_ = false;
    uint16_t port_ = 0;
    int32_t maxConnections_ = 0;
    int32_t maxRequestSize_ = kDefaultMaxRequestSize;
    int32_t studentRequestSize_ = kDefaultStudentRequestSize;
    int32_t receiveTimeout_ = kDefaultReceiveTimeout;
    int32_t handshakeThreads_ = 0;
    bool handshakesShared_ = true;  // between source addresses, else in the order they come
    THandshakeTurns turns_;
    // Logons from addresses where nobody has logged on, waiting for their turn at the server
    // (the same turns between addresses), and how many of them the server works on.
    THandshakeTurns logonTurns_;
    int32_t unprovenLogonsAtServer_ = 0;
    int32_t handshakesAtWorkers_ = 0;  // jobs submitted whose results have not come yet
    std::atomic<int32_t> waitingHandshakes_ = 0;
    std::atomic<int64_t> accepts_ = 0;
    std::atomic<bool> cpuClockKnown_ = false;
    clockid_t cpuClock_ = 0;  // the thread's, once cpuClockKnown_
    std::atomic<int32_t> handshakeStepsAllowed_ = -1;
    std::mutex portAddressesMutex_;
    std::unordered_map<uint16_t, uint32_t> portAddresses_;  // see TakePeerPortAs
    std::unordered_map<uint16_t, int64_t> portRoundTrips_;
    std::atomic<bool> anyPortAddress_ = false;
    std::atomic<bool> anyPortRoundTrip_ = false;
    // The connects waiting for a place, and the number of the last that came.
    TLobby lobby_;
    size_t lobbyCapacity_ = 0;
    int64_t lobbyCounter_ = 0;
    std::atomic<int32_t> lobbyWaiting_ = 0;
    std::atomic<bool> lobbyWants_ = false;
    // When each address last held a logged-on connection, of those that hold none now (the
    // kProvenRemembered most recent), and the same in order.
    std::unordered_map<uint32_t, int64_t> lastProven_;
    std::set<std::pair<int64_t, uint32_t>> provenOrder_;
    // Connections whose reply the server holds, as ResponseHeld tells (any thread).
    std::mutex heldMutex_;
    std::vector<int64_t> heldReplies_;
    std::mutex handshakeWorkMutex_;
    std::function<void()> handshakeWork_;  // see SetHandshakeWork
    TRoomPool studentPool_;                // requests up to studentRequestSize_
    TRoomPool largePool_;                  // the larger ones
    std::atomic<int64_t> bufferHeld_ = 0;
    std::atomic<int32_t> waitingForRoom_ = 0;
    int64_t acceptPausedUntil_ = 0;
    int32_t acceptPause_ = 0;
    int32_t acceptRefused_ = 0;  // accepts refused for want of descriptors, this episode
    TLogThrottle errorThrottle_;
    TLogThrottle connectionThrottle_;
    int32_t peakConnections_ = 0;
    int32_t live_ = 0;  // connections not dead
    // What an account that stores objects keeps at the limit: a node's logon threads and
    // services, or a teacher's windows, share one.
    int32_t storingAccountConnections_ = kAccountConnections;
    // Live logged-on connections by account (only those that have some), and the lines of
    // those past what their account keeps.
    std::unordered_map<std::string, TLine> accountLines_;
    std::set<TLineKey> crowdedAccounts_;
    // Who gives way at the connection limit among the connections not logged on.
    TPlaceOrder order_;
    // Accounts whose connections gave way at the limit lately: the last cut and the count.
    struct TAccountCuts {
        int64_t Last = 0;
        int64_t Count = 0;
    };
    std::unordered_map<std::string, TAccountCuts> accountCuts_;
    uint64_t activityCounter_ = 0;
    std::unordered_map<int64_t, std::unique_ptr<TNetConnection>> connections_;
    std::vector<int64_t> dead_;  // removed at the end of the round
    // (deadline, connection ID) of every clock started, a heap with the earliest deadline on
    // top; an entry whose connection has gone or stopped or started its clock since is stale
    // and skipped.
    std::vector<std::pair<int64_t, int64_t>> clocks_;
    TIFPrivateKey longTermKey_;
    TIFPrivateKey temporaryKey_;
    TIFPublicKey temporaryPublic_;
    std::unique_ptr<THandshakeWorkers> workers_;
};
