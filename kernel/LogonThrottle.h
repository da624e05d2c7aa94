#pragma once
// Slows down the guessing of passwords. Failed logons are counted per client address and
// account, and per address alone; past a few failures each one makes the next attempt of
// that pair wait a growing time, and an attempt made before then is refused without looking
// at its password. Only the address the failures came from is slowed: failing logons in a
// student's name elsewhere never keeps him out.
// Many may share an address (a classroom behind one router), and one of them may guess. Past
// far more failures than a full classroom's typos reach, the address is over its budget. Each
// account still has a few tries of its own there, checked once the pair's own wait is over (a
// student's right password after his typos), while the pairs that failed more go through the
// address's gate, one attempt at a time with a growing wait after each failure. A failed try
// of its own is answered as a refusal, so a name that is no account reads the same as a wrong
// password and needs no check; and the pairs of an address over its budget are not forgiven,
// so each account gives a guesser there only its own tries before the gate. Every quiet while
// forgives one failure. Refusals are counted per episode of slowing (an address's while it is
// over its budget), so a flood of them is logged once, with their count when the episode ends.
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
// Tries of its own that an account has at an address over its budget: a right password after
// two typos.
inline constexpr int32_t kLogonOwnTries = 3;
inline constexpr int64_t kLogonFirstDelayMs = 1000;
inline constexpr int64_t kLogonLongestDelayMs = 30000;
// One failure is forgiven for each of these without a failure: of a pair, of an address. An
// address counts no further than its longest wait needs, so it is forgiven soon after its
// guesser stops.
inline constexpr int64_t kLogonForgiveMs = 5 * 60 * 1000;
inline constexpr int64_t kLogonAddressForgiveMs = 30 * 1000;

// The text of a refusal with kLogonThrottledMessage, whatever its seconds.
bool IsLogonThrottledText(const char* text);

// An attempt refused while its pair or address is slowed. First: the first refusal of the
// episode, the one to log; the others are only counted. ReplyDue: when the refusal should
// leave, where it answers a failed try (0: at once).
class ELogonThrottled : public Exception {
public:
    ELogonThrottled(const std::string& message, bool first, int64_t replyDue = 0)
        : Exception(message), first_(first), replyDue_(replyDue)
    {}
    bool First() const { return first_; }
    int64_t ReplyDue() const { return replyDue_; }

private:
    bool first_;
    int64_t replyDue_;
};

class TLogonThrottle {
public:
    // One admitted attempt; it counts for nothing unless told how it ended.
    class TAttempt {
    public:
        TAttempt(TAttempt&& other) noexcept;
        TAttempt& operator=(TAttempt&&) = delete;
        ~TAttempt();
        // One of its account's own tries, admitted while the address is over its budget: its
        // failure is answered as a refusal, so a name that is no account needs no stand-in
        // check to read like a wrong password.
        bool FailsAsRefusal() const { return lane_ == TLane::OwnTry; }
        // Counts the failure; returns when its reply should leave (the time the pair or the
        // address may try again, at least now). Where it FailsAsRefusal, the failure raises
        // ELogonThrottled instead, with the time its pair may try again, to leave a second
        // after the admission whatever the check took. checked: a password was compared (not
        // a name that is no account); such records are kept the longest.
        int64_t Failed(bool checked = true);
        // The pair's failures are forgotten; the address keeps its own.
        void Succeeded();
        // Attempts of the pair or the address refused in the episode of slowing that this
        // admitted attempt ends (0: none); counted once.
        int64_t RefusedBefore() const { return refusedBefore_; }

    private:
        friend class TLogonThrottle;
        enum class TLane { Open, OwnTry, Gate };
        TAttempt(TLogonThrottle& throttle, std::string address, std::string pair, TLane lane);

        TLogonThrottle* throttle_;
        std::string address_;
        std::string pair_;
        TLane lane_;
        int64_t admitted_ = 0;
        int64_t refusedBefore_ = 0;
    };

    // address: the client's host (ClientHost); account: LogonAccountKey of the account name.
    // Raises ELogonThrottled with kLogonThrottledMessage while the pair must wait, or its
    // address's gate when it goes through it, and while an attempt of a slowed pair or of the
    // gate is still being checked.
    TAttempt Admit(const std::string& address, const std::string& account);

    // The refusals of an episode that no admitted attempt carried: the guesser stopped.
    struct TEndedEpisode {
        std::string Address;
        int64_t Refused = 0;
    };
    // Episodes ended since the last call whose refusals no admitted attempt took: a pair's wait
    // is over with nothing in flight, an address is back within its budget or has been refusing
    // for kLogonAddressForgiveMs (a guesser who goes on is reported that often), or the record
    // was forgiven or dropped. The records are looked through at most once a second; each
    // episode is given once.
    std::vector<TEndedEpisode> TakeEndedEpisodes();

    // Records kept now, pairs and addresses together.
    size_t RecordCount() const;

private:
    struct TRecord {
        int32_t Failures = 0;
        int64_t LastFailure = 0;
        int64_t Due = 0;
        // A pair's attempts; an address's that go through its gate, or came before its budget
        // was spent.
        int32_t InFlight = 0;
        int64_t Refused = 0;  // in the current episode of slowing
        int64_t EpisodeStart = 0;
        bool Checked = false;  // a pair's password has been compared
    };
    using TRecords = std::unordered_map<std::string, TRecord>;
    enum class TOutcome { None, Failed, Succeeded };
    struct TFinished {
        int64_t Due = 0;  // when the reply should leave
        // An attempt that FailsAsRefusal: how long the pair must wait, at least a second.
        int64_t RefuseFor = 0;
        bool FirstRefusal = false;
    };

    // Takes off the failures forgiven by now (none for a period of 0); true when nothing is
    // left to keep.
    static bool Forgive(TRecord& record, int64_t period, int64_t now);
    // How often a failure of the key's record is forgiven: a pair's not at all while its
    // address is over its budget.
    int64_t ForgivePeriod(const TRecords& records, const std::string& key, int64_t now) const;
    // The key's record, none when it has none or all was forgiven by now.
    TRecord* Live(TRecords& records, const std::string& key, int64_t now);
    // How long the holder of the record must still wait before an attempt.
    static int64_t WaitLeft(const TRecord* record, int32_t freeFailures, int64_t now);
    // The key's record, made when missing; a full set first drops the forgiven, then half of
    // the rest, those never checked and the least recent first.
    TRecord& Slot(TRecords& records, const std::string& key, int64_t now);
    // Drops a record; the refusals it still counts go to ended_.
    TRecords::iterator Drop(TRecords& records, TRecords::iterator it);
    // Counts a refusal in the episode of the record; true for the first.
    static bool Refuse(TRecord& record, int64_t now);
    // Moves the count of a record whose episode is over to ended_.
    void EndEpisode(const std::string& key, TRecord& record);
    // The attempt has ended.
    TFinished Finish(const TAttempt& attempt, TOutcome outcome, bool checked);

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
