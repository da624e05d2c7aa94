#pragma once
// Slows down the guessing of passwords. Failed logons are counted per client address and
// account, and per address alone; past a few failures each one makes the next attempt of
// that pair (or, past more, of the whole address) wait a growing time, and an attempt made
// before then is refused without looking at its password. Only the address the failures
// came from is slowed: failing logons in a student's name elsewhere never keeps him out.
// The address as a whole is slowed only far above what the typos of a full classroom behind
// one router reach, and forgives its failures quickly. Every quiet while forgives one
// failure. Refusals are counted per episode of slowing, so a flood of them is logged once,
// with their count when the episode ends.
// Safe from any thread; times are TClock's milliseconds.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tech/core/Exceptions.h"

// "%d": the seconds left.
inline constexpr char kLogonThrottledMessage[] =
    "Слишком много неудачных попыток входа. Повторите попытку через %d с.";

// Failures of a pair (of an address) that cost no wait yet; each further one doubles the
// wait, from kLogonFirstDelayMs up to kLogonLongestDelayMs.
inline constexpr int32_t kLogonFreePairFailures = 1;
inline constexpr int32_t kLogonFreeAddressFailures = 200;
inline constexpr int64_t kLogonFirstDelayMs = 1000;
inline constexpr int64_t kLogonLongestDelayMs = 30000;
// One failure is forgiven for each of these without a failure: of a pair, of an address.
inline constexpr int64_t kLogonForgiveMs = 5 * 60 * 1000;
inline constexpr int64_t kLogonAddressForgiveMs = 30 * 1000;

// An attempt refused while its pair or address is slowed. First: the first refusal of the
// episode, the one to log; the others are only counted.
class ELogonThrottled : public Exception {
public:
    ELogonThrottled(const std::string& message, bool first) : Exception(message), first_(first) {}
    bool First() const { return first_; }

private:
    bool first_;
};

class TLogonThrottle {
public:
    // One admitted attempt; it counts for nothing unless told how it ended.
    class TAttempt {
    public:
        TAttempt(TAttempt&& other) noexcept;
        TAttempt& operator=(TAttempt&&) = delete;
        ~TAttempt();
        // Counts the failure; returns when its reply should leave (the time the pair or the
        // address may try again, at least now).
        int64_t Failed();
        // The pair's failures are forgotten; the address keeps its own.
        void Succeeded();
        // Attempts of the pair or the address refused in the episode of slowing that this
        // admitted attempt ends (0: none); counted once.
        int64_t RefusedBefore() const { return refusedBefore_; }

    private:
        friend class TLogonThrottle;
        TAttempt(TLogonThrottle& throttle, std::string address, std::string pair);

        TLogonThrottle* throttle_;
        std::string address_;
        std::string pair_;
        int64_t refusedBefore_ = 0;
    };

    // address: the client's host (ClientHost); account: LogonAccountKey of the account name.
    // Raises ELogonThrottled with kLogonThrottledMessage while the pair or the address must wait,
    // and while an attempt of a slowed pair or address is still being checked.
    TAttempt Admit(const std::string& address, const std::string& account);

    // The refusals of an episode that no admitted attempt carried: the guesser stopped.
    struct TEndedEpisode {
        std::string Address;
        int64_t Refused = 0;
    };
    // Episodes ended since the last call whose refusals no admitted attempt took: the wait is
    // over with nothing in flight, or the record was forgiven or dropped. The records are
    // looked through at most once a second; each episode is given once.
    std::vector<TEndedEpisode> TakeEndedEpisodes();

    // Records kept now, pairs and addresses together.
    size_t RecordCount() const;

private:
    struct TRecord {
        int32_t Failures = 0;
        int64_t LastFailure = 0;
        int64_t Due = 0;
        int32_t InFlight = 0;
        int64_t Refused = 0;  // in the current episode of slowing
    };
    using TRecords = std::unordered_map<std::string, TRecord>;
    enum class TOutcome { None, Failed, Succeeded };

    // Takes off the failures forgiven by now; true when nothing is left to keep.
    static bool Forgive(TRecord& record, int64_t period, int64_t now);
    // The key's record, none when it has none or all was forgiven by now.
    TRecord* Live(TRecords& records, const std::string& key, int64_t period, int64_t now);
    // How long the holder of the record must still wait before an attempt.
    static int64_t WaitLeft(const TRecord* record, int32_t freeFailures, int64_t now);
    // The key's record, made when missing; a full set first drops the least recent.
    TRecord& Slot(TRecords& records, const std::string& key, int64_t period, int64_t now);
    // Drops a record; the refusals it still counts go to ended_.
    TRecords::iterator Drop(TRecords& records, TRecords::iterator it);
    // Moves the count of a record whose episode is over to ended_.
    void EndEpisode(const std::string& key, TRecord& record);
    // The attempt has ended; the time its reply should leave.
    int64_t Finish(const std::string& address, const std::string& pair, TOutcome outcome);

    mutable std::mutex mutex_;
    TRecords pairs_;
    TRecords addresses_;
    std::vector<TEndedEpisode> ended_;
    int64_t nextLook_ = 0;
};

// The host part of a connection's title ("10.0.0.7" of "10.0.0.7:5000"): every connection of
// one client counts as the same address.
std::string ClientHost(const std::string& connectionTitle);
// One key for every spelling that reaches the same user: the group and the last name in upper
// case (the user may be named by the last name alone); a name that does not parse counts as
// itself, cut short.
std::string LogonAccountKey(const std::string& accountName);
