#pragma once
// Connections that never log on, run as an attacker runs them: every one at once on
// non-blocking sockets, one thread waiting on all of them with epoll, each read as soon as the
// server sends, each opened again as soon as the server cuts, closes or refuses it (no more
// connects a second than a cap, when one is set). Kinds: bare connects that send nothing (given
// up and made again when not through within a while, as a flood past the system's queue of
// connects does); a hello, whole or only its first bytes, the server's hello read, then nothing
// or a close; holders that shake hands and ask a request before logon as soon as answered, or a
// pace after, on the same connection or each on a new one, giving a reply up after a while (a
// second by default) to connect again; and paced handshakes that send each step as late as they
// reckon the server lets them, then nothing. The server runs in this process, told which address
// to take each connect as, or elsewhere, seeing each connect's own source (TServerRoute).

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchPin.h"
#include "tech/storm/NetReceiver.h"
#include "tech/storm/tests/StormTestClient.h"

// How clients reach the server: a receiver in this process told which address to take each
// connect from 127.0.0.1 as, or a server elsewhere (another process, the far side of the
// emulated link) that sees each connect's own source address.
struct TServerRoute {
    uint16_t Port = 0;
    TNetReceiver* Receiver = nullptr;  // set: in this process
    std::string Server = "127.0.0.1";
    // What makes a socket (the link's, say); none: a plain one.
    std::function<int()> MakeSocket;

    // The client's next connects come from source.
    void Aim(TStormTestClient& client, const std::string& source) const
    {
        if (Receiver)
            client.SetSourceAddress(*Receiver, source);
        else
            client.SetRoute(source, Server, MakeSocket);
    }
};

struct TCrowdPlan {
    enum class TKind { Silent, Hello, Holder, Paced };
    TKind Kind = TKind::Holder;
    int Connections = 760;
    // The address the index's connect number connect comes from (as the receiver is told, or
    // its own source).
    std::function<std::string(int index, int64_t connect)> Address;
    // Of holders: a request whose payload the function gives for the index's member and each
    // one sent (a new account name each time, say), asked after the handshake and again PaceMs
    // after each answer.
    std::function<std::string(int index, int64_t sent)> Request;
    int PaceMs = 0;
    // A reply that has not come by then is given up: the connection is closed and opened again.
    int ReplyTimeoutMs = 1000;
    // Of holders: each request on a new connection, opened as soon as the last was answered.
    bool NewConnectionEach = false;
    // Of hellos: the connection closed as soon as the server's hello came.
    bool CloseOnServerHello = false;
    // A connect not through by then is given up and made again (0: it waits).
    int ConnectTimeoutMs = 0;
    // Of hellos: only this many of its first bytes are sent, then nothing (0: the whole).
    size_t HelloPart = 0;
    // Connects a second at most, reopenings included (0: as fast as they go).
    int ConnectsPerSecond = 0;
    // Of paced handshakes: each step (the hello, then the secret with the greeting) goes when
    // the server's clock for it shows this much, as the client reckons it: the hello that long
    // after its connect is through (its last packet and the hello take the same way up), a
    // later step that long less its own way up (UpDelayMs, the delay it holds its packets)
    // after the server's message came. After the greeting it sends nothing.
    int StepAtMs = 0;
    int UpDelayMs = 0;
};

class TCrowd {
public:
    TCrowd(const TStormKeyText& key, TNetReceiver& receiver, uint16_t port, TCrowdPlan plan)
        : TCrowd(key, TServerRoute{port, &receiver, {}, {}}, std::move(plan))
    {}
    TCrowd(const TStormKeyText& key, TServerRoute route, TCrowdPlan plan)
        : route_(std::move(route)), plan_(std::move(plan))
    {
        for (int i = 0; i < plan_.Connections; ++i) {
            members_.emplace_back();
            members_.back().Client = std::make_unique<TStormTestClient>(key, 5000);
        }
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        thread_ = std::thread([this] { Run(); });
        while (!ready_ && !stop_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TCrowd()
    {
        Stop();
        ::close(epoll_);
    }
    TCrowd(const TCrowd&) = delete;
    TCrowd& operator=(const TCrowd&) = delete;

    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int64_t Connects() const { return connects_; }
    int64_t Cuts() const { return cuts_; }
    int64_t Requests() const { return requests_; }
    int64_t Answered() const { return answered_; }
    // Handshakes finished (the server's greeting read).
    int64_t Handshakes() const { return handshakes_; }
    // Averages over the run, sampled every 10 ms: connections open (a connect under way
    // included), and of those in an exchange with the server (connecting, shaking hands or
    // waiting for a reply; not waiting for their own pace, nor silent).
    double AverageOpen() const { return samples_ ? double(openSum_) / double(samples_) : 0; }
    double AverageInFlight() const
    {
        return samples_ ? double(inFlightSum_) / double(samples_) : 0;
    }

private:
    using TSteady = std::chrono::steady_clock;
    // Pacing: a paced handshake waits for the time of its next step.
    enum class TState { Closed, Connecting, Hello, Greeting, Idle, Awaiting, Silent, Pacing };
    struct TMember {
        std::unique_ptr<TStormTestClient> Client;
        TState State = TState::Closed;
        int64_t Connect = 0;
        std::string Input;
        std::string Output;
        std::string NextStep;  // of a paced handshake: its secret and greeting, once made
        bool WantsOut = false;
        TSteady::time_point Next;
    };

    void Run()
    {
        TBenchPins::PinThisThread(TBenchPins::Get().Crowd);
        for (size_t i = 0; i < members_.size(); ++i)
            closed_.push_back(i);
        refilled_ = TSteady::now();
        OpenClosed(refilled_);
        ready_ = true;
        std::vector<epoll_event> events(256);
        auto sampled = TSteady::now();
        const bool timed = plan_.Kind == TCrowdPlan::TKind::Holder ||
                           plan_.Kind == TCrowdPlan::TKind::Paced || plan_.ConnectTimeoutMs > 0;
        while (!stop_) {
            const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 1);
            for (int e = 0; e < n; ++e)
                Handle(static_cast<size_t>(events[static_cast<size_t>(e)].data.u64),
                       events[static_cast<size_t>(e)].events);
            const auto now = TSteady::now();
            for (size_t i = 0; timed && i < members_.size(); ++i) {
                TMember& m = members_[i];
                if (now < m.Next)
                    continue;
                if (m.State == TState::Idle)
                    Ask(i);
                else if (m.State == TState::Awaiting)
                    Lost(i, false);
                else if (m.State == TState::Pacing)
                    Step(i);
                else if (m.State == TState::Connecting && plan_.ConnectTimeoutMs > 0)
                    Lost(i, false);
            }
            OpenClosed(now);
            if (now - sampled >= std::chrono::milliseconds(10)) {
                sampled = now;
                Sample();
            }
        }
        for (TMember& m : members_)
            m.Client->Close();
    }

    // Opens again the members that are closed, as far as the cap lets; those whose open fails
    // wait for the next round.
    void OpenClosed(TSteady::time_point now)
    {
        const bool capped = plan_.ConnectsPerSecond > 0;
        if (capped) {
            // A burst of a hundredth of a second at most.
            const double rate = plan_.ConnectsPerSecond;
            tokens_ =
                std::min(tokens_ + rate * std::chrono::duration<double>(now - refilled_).count(),
                         std::max(1.0, rate / 100));
            refilled_ = now;
        }
        for (size_t n = closed_.size(); n > 0 && !stop_; --n) {
            if (capped && tokens_ < 1)
                return;
            tokens_ -= capped ? 1 : 0;
            const size_t i = closed_.front();
            closed_.pop_front();
            Open(i);
        }
    }

    void Sample()
    {
        int64_t open = 0, inFlight = 0;
        for (const TMember& m : members_) {
            open += m.State != TState::Closed ? 1 : 0;
            inFlight += m.State == TState::Connecting || m.State == TState::Hello ||
                                m.State == TState::Greeting || m.State == TState::Awaiting
                            ? 1
                            : 0;
        }
        openSum_ += open;
        inFlightSum_ += inFlight;
        ++samples_;
    }

    void Open(size_t i)
    {
        TMember& m = members_[i];
        // Connecting from here on, so that a failure below closes it (and queues it) once.
        m.State = TState::Connecting;
        try {
            route_.Aim(*m.Client, plan_.Address(static_cast<int>(i), m.Connect++));
            ++connects_;
            m.Input.clear();
            m.Output.clear();
            m.NextStep.clear();
            m.WantsOut = false;
            const bool made = m.Client->StartConnect(route_.Port);
            m.Next = TSteady::now() + std::chrono::milliseconds(plan_.ConnectTimeoutMs);
            epoll_event event{};
            event.events = EPOLLIN | EPOLLOUT;
            event.data.u64 = i;
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, m.Client->Socket(), &event) != 0)
                throw Exception("epoll_ctl");
            if (made)
                Connected(i);
        } catch (const std::exception&) {
            Lost(i, false);
        }
    }

    // The connection is gone: it is opened again as soon as the cap lets.
    void Lost(size_t i, bool cut)
    {
        TMember& m = members_[i];
        if (m.State == TState::Closed)
            return;
        if (cut)
            ++cuts_;
        m.Client->Close();  // leaves epoll with its socket
        m.State = TState::Closed;
        closed_.push_back(i);
    }

    void Connected(size_t i)
    {
        TMember& m = members_[i];
        m.Client->FinishConnect();
        if (plan_.Kind == TCrowdPlan::TKind::Silent) {
            m.State = TState::Silent;
        } else if (plan_.Kind == TCrowdPlan::TKind::Paced) {
            m.State = TState::Pacing;
            m.Next = TSteady::now() + std::chrono::milliseconds(plan_.StepAtMs);
        } else if (plan_.HelloPart > 0) {
            m.State = TState::Silent;
            Send(i, m.Client->HelloBytes().substr(0, plan_.HelloPart));
        } else {
            m.State = TState::Hello;
            Send(i, m.Client->HelloBytes());
        }
        Watch(i);
    }

    // A paced handshake's next step is due: its hello, or its secret and greeting.
    void Step(size_t i)
    {
        TMember& m = members_[i];
        try {
            if (m.NextStep.empty()) {
                m.State = TState::Hello;
                Send(i, m.Client->HelloBytes());
            } else {
                m.State = TState::Greeting;
                Send(i, m.NextStep);
                m.NextStep.clear();
            }
            Watch(i);
        } catch (const std::exception&) {
            Lost(i, true);
        }
    }

    void Watch(size_t i)
    {
        TMember& m = members_[i];
        epoll_event event{};
        event.events = EPOLLIN | (m.WantsOut ? uint32_t{EPOLLOUT} : 0u);
        event.data.u64 = i;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, m.Client->Socket(), &event);
    }

    void Send(size_t i, const std::string& bytes)
    {
        TMember& m = members_[i];
        m.Output += bytes;
        const size_t sent = m.Client->SendWhatFits(m.Output);
        m.Output.erase(0, sent);
        m.WantsOut = !m.Output.empty();
    }

    void Ask(size_t i)
    {
        TMember& m = members_[i];
        try {
            m.State = TState::Awaiting;
            m.Next = TSteady::now() + std::chrono::milliseconds(plan_.ReplyTimeoutMs);
            Send(i, m.Client->MessageBytes(plan_.Request(static_cast<int>(i), requests_++)));
            Watch(i);
        } catch (const std::exception&) {
            Lost(i, true);
        }
    }

    void Handle(size_t i, uint32_t events)
    {
        TMember& m = members_[i];
        if (m.State == TState::Closed)
            return;
        try {
            if (m.State == TState::Connecting) {
                if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
                    return;
                Connected(i);
                return;
            }
            if ((events & EPOLLOUT) && m.WantsOut) {
                Send(i, {});
                Watch(i);
            }
            if (!(events & (EPOLLIN | EPOLLERR | EPOLLHUP)))
                return;
            char buffer[16384];
            const ssize_t n = ::recv(m.Client->Socket(), buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                Lost(i, true);
                return;
            }
            if (n < 0)
                return;
            Take(i, reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(n));
        } catch (const std::exception&) {
            Lost(i, true);
        }
    }

    // Bytes the server sent: the hello, the greeting or a reply; anything else is read and
    // dropped.
    void Take(size_t i, uint8_t* data, size_t count)
    {
        TMember& m = members_[i];
        switch (m.State) {
        case TState::Hello:
            m.Input.append(reinterpret_cast<const char*>(data), count);
            if (m.Input.size() < kStormServerHelloSize)
                return;
            if (plan_.Kind == TCrowdPlan::TKind::Hello) {
                if (plan_.CloseOnServerHello)
                    Lost(i, false);
                else
                    m.State = TState::Silent;
                return;
            }
            if (plan_.Kind == TCrowdPlan::TKind::Paced) {
                m.NextStep = m.Client->SecretFor(reinterpret_cast<const uint8_t*>(m.Input.data()));
                m.Input.erase(0, kStormServerHelloSize);
                m.State = TState::Pacing;
                m.Next = TSteady::now() +
                         std::chrono::milliseconds(std::max(0, plan_.StepAtMs - plan_.UpDelayMs));
                return;
            }
            Send(i, m.Client->SecretFor(reinterpret_cast<const uint8_t*>(m.Input.data())));
            m.Input.erase(0, kStormServerHelloSize);
            m.State = TState::Greeting;
            Watch(i);
            return;
        case TState::Greeting:
            m.Input.append(reinterpret_cast<const char*>(data), count);
            if (m.Input.size() < kStormGreetingSize)
                return;
            m.Client->TakeGreeting(reinterpret_cast<uint8_t*>(m.Input.data()));
            m.Input.clear();
            ++handshakes_;
            m.State = plan_.Kind == TCrowdPlan::TKind::Paced ? TState::Silent : TState::Idle;
            m.Next = TSteady::now();
            return;
        case TState::Awaiting: {
            TStormRecordReader& reader = m.Client->Replies();
            for (size_t used = 0; used < count;) {
                const size_t part = std::min(reader.Wanted(), count - used);
                if (part == 0)
                    throw Exception("Unexpected inbound data.");
                reader.Feed(data + used, part);
                used += part;
                if (reader.Phase() == TStormRecordReader::TPhase::Complete) {
                    reader.TakePayload();
                    ++answered_;
                    if (used < count)
                        throw Exception("Unexpected inbound data.");
                    if (plan_.NewConnectionEach) {
                        Lost(i, false);
                        return;
                    }
                    m.State = TState::Idle;
                    m.Next = TSteady::now() + std::chrono::milliseconds(plan_.PaceMs);
                }
            }
            return;
        }
        default:
            return;
        }
    }

    TServerRoute route_;
    TCrowdPlan plan_;
    std::vector<TMember> members_;
    std::deque<size_t> closed_;  // members to open again, in the order they closed
    double tokens_ = 0;          // connects the cap allows now
    TSteady::time_point refilled_;
    int epoll_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false}, ready_{false};
    std::atomic<int64_t> connects_{0}, cuts_{0}, requests_{0}, answered_{0}, handshakes_{0};
    int64_t openSum_ = 0, inFlightSum_ = 0, samples_ = 0;
};
