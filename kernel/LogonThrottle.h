#pragma once
// Slows down the guessing of passwords. Failed logons are counted per client address and
// account (a pair), and per address alone; past a few failures each one makes the pair's next
// attempt wait a growing time, and an attempt made before then is refused without looking at
// its password. Only the address the failures came from is slowed: failing logons in a
// student's name elsewhere never keeps him out.
// Many may share an address (a classroom behind one router), and one of them may guess. Past far
// more failures than a full classroom's typos reach, the address is over its budget: from then on
// the password checks that fail there are a few a second at most, whatever accounts are named,
// while a right password costs none of them. Who gets a check while they are short: the password
// that last got in from the address goes at once, past its account's wait; then a client that
// comes back, no sooner than it was told, with the password it was turned away with, or retypes
// after its account's first failure there; then the first attempt of an account never named
// there; and only then anyone else, while no client turned away from the same account is due
// back. When an account's wait is over, its check goes to the password turned away from it
// first, whoever comes first; a client back for an account that is not slowed goes before those
// of slowed accounts, among which the one waiting longest goes first. So a guesser who names
// the class's own accounts with ever new passwords gets the checks the class leaves, one back on
// time cannot take a student's turn, and one account's failures make no other account wait. A
// success there leaves the account's failures: its password goes past them. A failure there is
// answered a second after it came however long its check took, so a name that is no account
// needs no check to read like a wrong password, and it takes none of the address's checks.
// Every quiet while forgives one failure. Refusals are counted per episode of slowing (an
// address's while it is over its budget, when its failures are counted with them), so a flood of
// them is logged once, with their count when the episode ends.
// Safe from any thread; times are TClock's milliseconds.

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tech/core/Exceptions.h"
#include "tech/core/LogThrottle.h"

// "%d": the seconds left.
inline constexpr char kLogonThrottledMessage[] =
    "Слишком много неудачных попыток входа. Повторите попытку через %d с.";

// Failures of a pair (of an address) that cost no wait yet; each further failure of a pair
// doubles its wait, from kLogonFirstDelayMs up to kLogonLongestDelayMs.
inline constexpr int32_t kLogonFreePairFailures = 1;
inline constexpr int32_t kLogonFreeAddressFailures = 200;
inline constexpr int64_t kLogonFirstDelayMs = 1000;
inline constexpr int64_t kLogonLongestDelayMs = 30000;
// Past its budget an address gets this many failing checks a second, and as many as the burst
// at once.
inline constexpr int32_t kLogonAddressChecksPerSecond = 4;
inline constexpr int32_t kLogonAddressCheckBurst = 8;
// One failure is forgiven for each of these without a failure: of a pair, of an address. An
// address counts no further than a few failures past its budget, so it is forgiven soon after
// its guesser stops.
inline constexpr int64_t kLogonForgiveMs = 5 * 60 * 1000;
inline constexpr int64_t kLogonAddressForgiveMs = 30 * 1000;
// How long the password that got in from an address goes past its account's waits there: a
// school day, over which a student's program logs on again after every break.
inline constexpr int64_t kLogonKnownPasswordMs = 12 * 60 * 60 * 1000;

// The text of a refusal with kLogonThrottledMessage, whatever its seconds.
bool IsLogonThrottledText(const char* text);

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
        // Admitted while the address is over its budget: a failure is answered a fixed time
        // after the admission, however long its check took, so a name that is no account
        // needs no stand-in check to read like a wrong password.
        bool ReplyTimeFixed() const { return fixed_; }
        // Counts the failure; returns when its reply should leave (at least now). checked: a
        // password was compared (not a name that is no account); only such a failure takes
        // one of the checks of an address over its budget, and such records are kept the
        // longest.
        int64_t Failed(bool checked = true);
        // The pair's failures are forgotten, and its password goes past its waits from now
        // on; the address keeps its own failures.
        void Succeeded();
        // Attempts of the pair or the address refused in the episode of slowing that this
        // admitted attempt ends (0: none); counted once.
        int64_t RefusedBefore() const { return refusedBefore_; }
        // After Failed: the failure was counted in its address's episode of slowing instead of
        // being the one to log.
        bool CountedInEpisode() const { return counted_; }

    private:
        friend class TLogonThrottle;
        // Open: the address is within its budget. Known: the password that last got in from
        // there. The others take one of the checks of an address over its budget: a client
        // back with the password it was turned away with, or retyping after a first failure
        // (Returning), an account never named there (Fresh), anyone else (Other).
        enum class TLane { Open, Known, Returning, Fresh, Other };
        TAttempt(TLogonThrottle& throttle, std::string address, std::string pair, TLane lane,
                 uint64_t print, bool fixed);

        TLogonThrottle* throttle_;
        std::string address_;
        std::string pair_;
        TLane lane_;
        uint64_t print_;
        bool fixed_;
        bool counted_ = false;
        int64_t admitted_ = 0;
        int64_t refusedBefore_ = 0;
    };

    TLogonThrottle();

    // address: the client's host (ClientHost); account: LogonAccountKey of the account name;
    // password: as given, kept only as a short keyed print. Raises ELogonThrottled with
    // kLogonThrottledMessage while the pair must wait or, past the address's budget, while no
    // check is free for the attempt.
    TAttempt Admit(const std::string& address, const std::string& account,
                   const std::string& password);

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

    // Whether the line of a failed logon or validation may be written now: callers who have not
    // logged on cause them, from as many addresses as they have, so all of them together are
    // held to a few lines a second. summary: the count of those held back in a second that is
    // over, as a line to write, or empty.
    bool AdmitFailureLine(std::string& summary);

private:
    // A password a client was turned away with: it goes first from when the client was first
    // told to come back until a while after the last time. Seq: its place in claimOrder_;
    // First: its place among its account's claims (the one turned away first goes first);
    // Rank: its place among the claims waiting for one of its address's checks.
    struct TClaim {
        int64_t From = 0;
        int64_t Back = 0;
        int64_t Until = 0;
        uint64_t Seq = 0;
        uint64_t First = 0;
        uint64_t Rank = 0;
    };
    // The first claims in line that may still come back in their turn: a pair's, for its
    // next check, and an address's, for its checks past its budget.
    static constexpr size_t kLineLength = 4;
    struct TRecord {
        int32_t Failures = 0;
        int64_t LastFailure = 0;
        int64_t Due = 0;
        // A pair's attempts; an address's checks past its budget.
        int32_t InFlight = 0;
        int64_t Refused = 0;  // in the current episode of slowing
        int64_t EpisodeStart = 0;
        int64_t LastUsed = 0;
        bool Checked = false;  // a pair's password has been compared
        // A pair's: until when a client turned away may come back, the password that last got
        // in, and the retypes after its first failure past the address's budget that go first,
        // until when.
        int64_t ClaimedUntil = 0;
        std::array<uint64_t, kLineLength> Line{};
        uint8_t LineSize = 0;
        uint64_t KnownPrint = 0;
        int64_t KnownUntil = 0;
        int64_t RetypeUntil = 0;
        int8_t RetypesLeft = 0;
        // An address's past its budget: the checks left as of ChecksAt, and until when a
        // client it turned away may come back.
        double Checks = 0;
        int64_t ChecksAt = 0;
        int64_t ClaimsUntil = 0;
    };
    using TRecords = std::unordered_map<std::string, TRecord>;
    enum class TOutcome { None, Failed, Succeeded };
    struct TFinished {
        int64_t Due = 0;  // when the reply should leave
        bool Counted = false;
    };

    // A short keyed print of the pair's password: it tells a client's password again without
    // keeping the password.
    uint64_t Print(const std::string& pair, const std::string& password) const;
    // The live claim of the print, none when it has none.
    TClaim* FindClaim(uint64_t print, int64_t now);
    // Claims the print until then, from then on unless it is claimed already; the oldest
    // claims go when there are too many.
    void Claim(uint64_t print, int64_t from, int64_t until);
    // A claim's place in a pair's line (when it was first turned away) or in an address's
    // (its rank); the lower goes first.
    uint64_t Place(uint64_t print, bool address) const;
    // Puts the print's claim in the record's line, unless the line holds as many before it.
    void Line(TRecord& record, uint64_t print, bool address, int64_t now);
    // Takes out of the record's line the claims gone or past their turn; returns the first
    // left, none when the line is empty.
    const TClaim* FirstInLine(TRecord& record, int64_t now);
    // How many claims in the address's line go before the rank.
    size_t Ahead(const TRecord& address, uint64_t rank) const;
    // Takes off the failures forgiven by now (none for a period of 0); true when nothing is
    // left to keep.
    static bool Forgive(TRecord& record, int64_t period, int64_t now);
    // The key's record, none when it has none or all was forgiven by now.
    TRecord* Live(TRecords& records, const std::string& key, int64_t now);
    // How long the holder of the record must still wait before an attempt.
    static int64_t WaitLeft(const TRecord* record, int32_t freeFailures, int64_t now);
    // The checks an address over its budget has now.
    static void Refill(TRecord& address, int64_t now);
    // The key's record, made when missing; a full set first drops the forgiven, then half of
    // the rest: those that keep least (no failed password, no password that got in) and the
    // least recently used first.
    TRecord& Slot(TRecords& records, const std::string& key, int64_t now);
    // Drops a record; the refusals it still counts go to ended_.
    TRecords::iterator Drop(TRecords& records, TRecords::iterator it);
    // Counts a refusal in the episode of the record; true for the first.
    static bool Refuse(TRecord& record, int64_t now);
    // Moves the count of a record whose episode is over to ended_.
    void EndEpisode(const std::string& key, TRecord& record);
    // The attempt has ended.
    TFinished Finish(const TAttempt& attempt, TOutcome outcome, bool checked);

    std::array<uint8_t, 32> printKey_{};
    mutable std::mutex mutex_;
    TLogThrottle failureLines_;
    TRecords pairs_;
    TRecords addresses_;
    // The claims of every address, kept apart from the pairs so that a flood of refusals on
    // one account cannot push out a student's claim before he comes back; claimOrder_ holds
    // the prints in the order claimed (entries whose claim was taken or claimed again since
    // are skipped).
    std::unordered_map<uint64_t, TClaim> claims_;
    std::deque<std::pair<uint64_t, uint64_t>> claimOrder_;
    uint64_t claimSeq_ = 0;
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
