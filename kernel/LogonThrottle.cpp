#include "kernel/LogonThrottle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

#include "mod/oxelSystem/AccountNames.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"
#include "tech/crypt/SecUtils.h"
#include "tech/crypt/SecureRandom.h"

namespace {

// Records of each kind kept at most; past it the expired go, then half of the rest.
constexpr size_t kMaxRecords = 10000;
// An account name that does not parse is kept by this many leading bytes.
constexpr size_t kMaxKeyBytes = 256;
// How often the records are looked through for episodes that ended without an attempt.
constexpr int64_t kEpisodeLookMs = 1000;
// A client turned away is expected back within the wait it was told and this.
constexpr int64_t kClaimSlackMs = 10000;
// A claim first in its account's line keeps the account's turn from when its client was told
// to come back until this after: the wait told is rounded up to whole seconds, and the trip back
// takes a while. A client who does not come back by then (a guesser who dropped the password)
// no longer keeps the others waiting.
constexpr int64_t kTurnMs = 2000;
// Above the places in line of the claims of accounts not slowed.
constexpr uint64_t kSlowedRank = uint64_t{1} << 63;
// Claims kept at most: at the rate a server takes connections, about a minute's worth, far
// longer than a client turned away takes to come back.
constexpr size_t kMaxClaims = 65536;
// After his account's first failure at an address over its budget, a student reads that his
// password was wrong and types it again within this, and may do so twice more: his right
// password after two typos.
constexpr int64_t kRetypeMs = 30000;
constexpr int8_t kRetypes = 2;
// While clients turned away may come back, the checks kept for them: an account never named
// there leaves them half, anyone else all but one.
constexpr double kFreshReserve = kLogonAddressCheckBurst / 2;
constexpr double kOtherReserve = kLogonAddressCheckBurst - 1;

// The wait that the failures-th failure imposes.
constexpr int64_t Delay(int32_t failures, int32_t free)
{
    if (failures <= free)
        return 0;
    const int32_t doublings = std::min(failures - free - 1, 30);
    return std::min(kLogonFirstDelayMs << doublings, kLogonLongestDelayMs);
}

// The failures at which a pair waits the longest; an address counts no further past its budget.
constexpr int32_t kAddressFailureCap = [] {
    int32_t failures = kLogonFreeAddressFailures + 1;
    while (Delay(failures, kLogonFreeAddressFailures) < kLogonLongestDelayMs)
        ++failures;
    return failures;
}();

// Failures left of the record after the forgiving up to now, without changing it.
int32_t FailuresNow(int32_t failures, int64_t lastFailure, int64_t period, int64_t now)
{
    const int64_t forgiven = period > 0 ? (now - lastFailure) / period : 0;
    return static_cast<int32_t>(std::max<int64_t>(failures - std::max<int64_t>(forgiven, 0), 0));
}

// Milliseconds until an address has the checks it needs.
int64_t ChecksWait(double available, double needed)
{
    const double ms = (needed - available) * 1000.0 / kLogonAddressChecksPerSecond;
    return ms > 0 ? static_cast<int64_t>(std::ceil(ms)) : 0;
}

}  // namespace

bool IsLogonThrottledText(const char* text)
{
    const char* number = std::strstr(kLogonThrottledMessage, "%d");
    const size_t prefix = number ? static_cast<size_t>(number - kLogonThrottledMessage) : 0;
    return prefix > 0 && std::strncmp(text, kLogonThrottledMessage, prefix) == 0;
}

TLogonThrottle::TAttempt::TAttempt(TLogonThrottle& throttle, std::string address, std::string pair,
                                   TLane lane, uint64_t print, bool fixed)
    : throttle_(&throttle), address_(std::move(address)), pair_(std::move(pair)), lane_(lane),
      print_(print), fixed_(fixed)
{}

TLogonThrottle::TAttempt::TAttempt(TAttempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)), address_(std::move(other.address_)),
      pair_(std::move(other.pair_)), lane_(other.lane_), print_(other.print_), fixed_(other.fixed_),
      counted_(other.counted_), admitted_(other.admitted_), refusedBefore_(other.refusedBefore_)
{}

TLogonThrottle::TAttempt::~TAttempt()
{
    if (throttle_)
        throttle_->Finish(*this, TOutcome::None, false);
}

int64_t TLogonThrottle::TAttempt::Failed(bool checked)
{
    OX_ASSERT(throttle_ != nullptr);
    const TFinished finished =
        std::exchange(throttle_, nullptr)->Finish(*this, TOutcome::Failed, checked);
    counted_ = finished.Counted;
    return finished.Due;
}

void TLogonThrottle::TAttempt::Succeeded()
{
    OX_ASSERT(throttle_ != nullptr);
    std::exchange(throttle_, nullptr)->Finish(*this, TOutcome::Succeeded, true);
}

TLogonThrottle::TLogonThrottle()
{
    SecureRandomGenerate(printKey_.data(), static_cast<int32_t>(printKey_.size()));
}

uint64_t TLogonThrottle::Print(const std::string& pair, const std::string& password) const
{
    const auto keyLength = static_cast<int32_t>(printKey_.size());
    TRipeMD160 hash;
    HMACBegin(printKey_.data(), keyLength, hash);
    // The pair's key holds no zero byte, so no two pairs and passwords run together.
    hash.HashData(pair.data(), static_cast<int64_t>(pair.size()) + 1);
    hash.HashData(password.data(), static_cast<int64_t>(password.size()));
    uint64_t print = 0;
    HMACEnd(printKey_.data(), keyLength, hash, &print, sizeof print);
    return print;
}

TLogonThrottle::TClaim* TLogonThrottle::FindClaim(uint64_t print, int64_t now)
{
    const auto it = claims_.find(print);
    if (it == claims_.end())
        return nullptr;
    if (it->second.Until > now)
        return &it->second;
    claims_.erase(it);
    return nullptr;
}

void TLogonThrottle::Claim(uint64_t print, int64_t from, int64_t until)
{
    TClaim& claim = claims_[print];
    claim.Seq = ++claimSeq_;
    if (claim.Until == 0) {
        claim.From = from;
        claim.First = claim.Seq;
    }
    claim.Back = std::max(claim.Back, from);
    claim.Until = std::max(claim.Until, until);
    claimOrder_.emplace_back(print, claim.Seq);
    while (claimOrder_.size() > kMaxClaims) {
        const auto [oldest, seq] = claimOrder_.front();
        claimOrder_.pop_front();
        const auto it = claims_.find(oldest);
        if (it != claims_.end() && it->second.Seq == seq)
            claims_.erase(it);
    }
}

uint64_t TLogonThrottle::Place(uint64_t print, bool address) const
{
    const TClaim& claim = claims_.at(print);
    return address ? claim.Rank : claim.First;
}

void TLogonThrottle::Line(TRecord& record, uint64_t print, bool address, int64_t now)
{
    FirstInLine(record, now);
    const auto begin = record.Line.begin();
    auto end = std::remove(begin, begin + record.LineSize, print);
    record.LineSize = static_cast<uint8_t>(end - begin);
    const uint64_t place = Place(print, address);
    const auto at =
        std::find_if(begin, end, [&](uint64_t other) { return place < Place(other, address); });
    if (at == record.Line.end())
        return;
    if (record.LineSize < kLineLength)
        ++record.LineSize;
    std::move_backward(at, begin + record.LineSize - 1, begin + record.LineSize);
    *at = print;
}

size_t TLogonThrottle::Ahead(const TRecord& address, uint64_t rank) const
{
    return static_cast<size_t>(
        std::count_if(address.Line.begin(), address.Line.begin() + address.LineSize,
                      [&](uint64_t print) { return claims_.at(print).Rank < rank; }));
}

const TLogonThrottle::TClaim* TLogonThrottle::FirstInLine(TRecord& record, int64_t now)
{
    const auto begin = record.Line.begin();
    const auto end = std::remove_if(begin, begin + record.LineSize, [&](uint64_t print) {
        const auto it = claims_.find(print);
        return it == claims_.end() || it->second.Until <= now || now >= it->second.Back + kTurnMs;
    });
    record.LineSize = static_cast<uint8_t>(end - begin);
    return record.LineSize > 0 ? &claims_.at(record.Line[0]) : nullptr;
}

TLogonThrottle::TAttempt TLogonThrottle::Admit(const std::string& address,
                                               const std::string& account,
                                               const std::string& password)
{
    std::string pair = address + '\n' + account;
    const uint64_t print = Print(pair, password);
    std::lock_guard guard(mutex_);
    const int64_t now = TClock::NowMs();
    TRecord* addressRecord = Live(addresses_, address, now);
    TRecord* pairRecord = Live(pairs_, pair, now);
    const bool over = addressRecord && addressRecord->Failures > kLogonFreeAddressFailures;
    using TLane = TAttempt::TLane;
    TLane lane = over ? TLane::Other : TLane::Open;
    if (pairRecord)
        pairRecord->LastUsed = now;
    TClaim* claim = FindClaim(print, now);
    if (pairRecord && pairRecord->KnownUntil > now && pairRecord->KnownPrint == print) {
        lane = TLane::Known;
    } else {
        int64_t wait = WaitLeft(pairRecord, kLogonFreePairFailures, now);
        // When the account's wait is over its check goes to the password turned away from it
        // first, whoever comes first: a guesser back on time cannot take a student's turn.
        const TClaim* head = nullptr;
        if (wait == 0 && over && pairRecord) {
            head = FirstInLine(*pairRecord, now);
            if (claim) {
                // Back, even after its turn: it goes before any turned away after it.
                if (!head || claim->First < head->First)
                    head = claim;
                Line(*pairRecord, print, false, now);
            }
        }
        bool waitsForCheck = false;
        if (head && head != claim) {
            // Told to come back when the first's turn is over, if it is not checked by then.
            wait = std::max<int64_t>(head->Back + kTurnMs - now, 1);
        } else if (wait == 0 && over) {
            Refill(*addressRecord, now);
            // Checks in flight count as spent, but for a client back as told: with many at
            // once, the failures among them are paid for later.
            double available = addressRecord->Checks - addressRecord->InFlight;
            double needed = 1;
            // Back no sooner than told: a guesser who repeats each password at once gains
            // nothing.
            if ((claim && now >= claim->From) ||
                (pairRecord && pairRecord->RetypesLeft > 0 && pairRecord->RetypeUntil > now)) {
                lane = TLane::Returning;
                available = addressRecord->Checks;
                // A client back for an account not slowed there needs a free check alone, so
                // one account's failures make no other account wait. One of a slowed account
                // needs besides one for each of those waiting for a check and for each waiting
                // longer on a slowed account: a guesser back on time on many accounts does not
                // take all the checks as they come.
                const bool slowed = pairRecord && pairRecord->Failures > kLogonFreePairFailures;
                const uint64_t rank =
                    (claim ? claim->First : kSlowedRank - 1) | (slowed ? kSlowedRank : 0);
                if (claim) {
                    claim->Rank = rank;
                    waitsForCheck = true;
                }
                if (slowed) {
                    FirstInLine(*addressRecord, now);
                    needed += static_cast<double>(Ahead(*addressRecord, rank));
                }
            } else if (pairRecord && pairRecord->ClaimedUntil > now) {
                // A client turned away from this account goes first.
                lane = TLane::Other;
                needed = kLogonAddressCheckBurst + 1;
            } else {
                lane = pairRecord ? TLane::Other : TLane::Fresh;
                // Checks are kept for the clients turned away while they may come back.
                if (addressRecord->ClaimsUntil > now)
                    needed += pairRecord ? kOtherReserve : kFreshReserve;
            }
            if (available < needed)
                // Told when a check is free for it: it comes back with its password.
                wait = std::max(kLogonFirstDelayMs, ChecksWait(available, 1));
        }
        if (wait > 0) {
            if (over) {
                // A client turned away may come back with the same password before others.
                const int64_t until = now + wait + kClaimSlackMs;
                Claim(print, now + wait, until);
                TRecord& record = Slot(pairs_, pair, now);
                Line(record, print, false, now);
                if (waitsForCheck)
                    Line(*addressRecord, print, true, now);
                record.LastUsed = now;
                record.ClaimedUntil = std::max(record.ClaimedUntil, until);
                addressRecord->ClaimsUntil = std::max(addressRecord->ClaimsUntil, until);
            }
            // The episode belongs to the address while it is over its budget, so a guesser who
            // changes the account each time still makes one episode.
            const bool first = Refuse(over ? *addressRecord : *pairRecord, now);
            throw ELogonThrottled(
                Format(kLogonThrottledMessage, static_cast<int>((wait + 999) / 1000)), first);
        }
        if (lane == TLane::Returning) {
            if (claim && now >= claim->From)
                claims_.erase(print);
            else
                --pairRecord->RetypesLeft;
        }
    }
    int64_t refused = 0;
    if (pairRecord)
        refused += std::exchange(pairRecord->Refused, 0);
    // An address's episode lasts while it is over its budget.
    if (addressRecord && !over)
        refused += std::exchange(addressRecord->Refused, 0);
    TRecord& pairSlot = Slot(pairs_, pair, now);
    ++pairSlot.InFlight;
    pairSlot.LastUsed = now;
    const bool checked = lane != TLane::Open && lane != TLane::Known;
    if (checked)
        ++addressRecord->InFlight;
    TAttempt attempt(*this, address, std::move(pair), lane, print, over);
    attempt.admitted_ = now;
    attempt.refusedBefore_ = refused;
    return attempt;
}

std::vector<TLogonThrottle::TEndedEpisode> TLogonThrottle::TakeEndedEpisodes()
{
    std::lock_guard guard(mutex_);
    const int64_t now = TClock::NowMs();
    if (now >= nextLook_) {
        nextLook_ = now + kEpisodeLookMs;
        for (auto& [key, record] : pairs_)
            if (record.Refused > 0 && WaitLeft(&record, kLogonFreePairFailures, now) == 0)
                EndEpisode(key, record);
        for (auto& [key, record] : addresses_)
            if (record.Refused > 0 &&
                (FailuresNow(record.Failures, record.LastFailure, kLogonAddressForgiveMs, now) <=
                     kLogonFreeAddressFailures ||
                 now - record.EpisodeStart >= kLogonAddressForgiveMs))
                EndEpisode(key, record);
    }
    return std::exchange(ended_, {});
}

bool TLogonThrottle::Refuse(TRecord& record, int64_t now)
{
    if (record.Refused++ > 0)
        return false;
    record.EpisodeStart = now;
    return true;
}

void TLogonThrottle::EndEpisode(const std::string& key, TRecord& record)
{
    if (record.Refused == 0)
        return;
    // A pair's key starts with its address.
    ended_.push_back({key.substr(0, key.find('\n')), std::exchange(record.Refused, 0)});
}

TLogonThrottle::TRecords::iterator TLogonThrottle::Drop(TRecords& records, TRecords::iterator it)
{
    EndEpisode(it->first, it->second);
    return records.erase(it);
}

size_t TLogonThrottle::RecordCount() const
{
    std::lock_guard guard(mutex_);
    return pairs_.size() + addresses_.size();
}

bool TLogonThrottle::AdmitFailureLine(std::string& summary)
{
    std::lock_guard guard(mutex_);
    const bool admitted = failureLines_.Admit();
    summary = failureLines_.TakeSummary();
    return admitted;
}

bool TLogonThrottle::Forgive(TRecord& record, int64_t period, int64_t now)
{
    const int64_t forgiven = period > 0 ? (now - record.LastFailure) / period : 0;
    if (forgiven > 0) {
        record.Failures = static_cast<int32_t>(std::max<int64_t>(record.Failures - forgiven, 0));
        record.LastFailure += forgiven * period;
    }
    return record.Failures == 0 && record.InFlight == 0 && record.ClaimedUntil <= now &&
           record.KnownUntil <= now && record.RetypeUntil <= now;
}

TLogonThrottle::TRecord* TLogonThrottle::Live(TRecords& records, const std::string& key,
                                              int64_t now)
{
    const auto it = records.find(key);
    if (it == records.end())
        return nullptr;
    const int64_t period = &records == &addresses_ ? kLogonAddressForgiveMs : kLogonForgiveMs;
    if (Forgive(it->second, period, now)) {
        Drop(records, it);
        return nullptr;
    }
    return &it->second;
}

int64_t TLogonThrottle::WaitLeft(const TRecord* record, int32_t freeFailures, int64_t now)
{
    if (!record || record->Failures <= freeFailures)
        return 0;
    if (now < record->Due)
        return record->Due - now;
    // One attempt at a time once slowed: parallel connections gain nothing.
    return record->InFlight > 0 ? kLogonFirstDelayMs : 0;
}

void TLogonThrottle::Refill(TRecord& address, int64_t now)
{
    if (now <= address.ChecksAt)
        return;
    const double refilled =
        static_cast<double>(now - address.ChecksAt) * kLogonAddressChecksPerSecond / 1000.0;
    address.Checks = std::min<double>(kLogonAddressCheckBurst, address.Checks + refilled);
    address.ChecksAt = now;
}

TLogonThrottle::TRecord& TLogonThrottle::Slot(TRecords& records, const std::string& key,
                                              int64_t now)
{
    if (records.size() >= kMaxRecords && records.find(key) == records.end()) {
        const int64_t period = &records == &addresses_ ? kLogonAddressForgiveMs : kLogonForgiveMs;
        for (auto it = records.begin(); it != records.end();)
            it = Forgive(it->second, period, now) ? Drop(records, it) : std::next(it);
        if (records.size() >= kMaxRecords) {
            // Half of them go; an attempt whose record went finds none. A guesser's made-up
            // names go first, then the passwords that got in, and the accounts whose passwords
            // failed last, so cycling names does not wipe what those have cost.
            std::vector<std::tuple<int, int64_t, std::string>> byValue;
            byValue.reserve(records.size());
            for (const auto& [name, record] : records) {
                const int keeps = record.Checked && record.Failures > 0 ? 2
                                  : record.KnownUntil > now             ? 1
                                                                        : 0;
                byValue.emplace_back(keeps, record.LastUsed, name);
            }
            const auto middle = byValue.begin() + static_cast<std::ptrdiff_t>(byValue.size() / 2);
            std::nth_element(byValue.begin(), middle, byValue.end());
            for (auto it = byValue.begin(); it != middle; ++it)
                Drop(records, records.find(std::get<2>(*it)));
        }
    }
    return records[key];
}

TLogonThrottle::TFinished TLogonThrottle::Finish(const TAttempt& attempt, TOutcome outcome,
                                                 bool checked)
{
    using TLane = TAttempt::TLane;
    const TLane lane = attempt.lane_;
    std::lock_guard guard(mutex_);
    const int64_t now = TClock::NowMs();
    TFinished finished{now};
    const bool failed = outcome == TOutcome::Failed;
    auto addressIt = addresses_.find(attempt.address_);
    if (failed && addressIt == addresses_.end()) {
        Slot(addresses_, attempt.address_, now);
        addressIt = addresses_.find(attempt.address_);
    }
    TRecord* addressRecord = addressIt == addresses_.end() ? nullptr : &addressIt->second;
    if (addressRecord) {
        if (lane != TLane::Open && lane != TLane::Known)
            addressRecord->InFlight = std::max(addressRecord->InFlight - 1, 0);
        Forgive(*addressRecord, kLogonAddressForgiveMs, now);
        if (failed) {
            const bool wasOver = addressRecord->Failures > kLogonFreeAddressFailures;
            addressRecord->Failures = std::min(addressRecord->Failures + 1, kAddressFailureCap);
            addressRecord->LastFailure = now;
            addressRecord->LastUsed = now;
            if (!wasOver && addressRecord->Failures > kLogonFreeAddressFailures) {
                // The budget is spent: from now on failing checks come out of these.
                addressRecord->Checks = kLogonAddressCheckBurst;
                addressRecord->ChecksAt = now;
                addressRecord->ClaimsUntil = 0;
            } else if (wasOver && checked) {
                Refill(*addressRecord, now);
                addressRecord->Checks -= 1;
            }
            if (addressRecord->Failures > kLogonFreeAddressFailures)
                finished.Due = std::max(finished.Due, attempt.admitted_ + kLogonFirstDelayMs);
            // Past the budget failures belong to the address's episode, with its refusals.
            if (attempt.fixed_)
                finished.Counted = !Refuse(*addressRecord, now);
        }
    }
    const auto pairIt = pairs_.find(attempt.pair_);
    TRecord* pairRecord = pairIt == pairs_.end() ? nullptr : &pairIt->second;
    if (pairRecord) {
        pairRecord->InFlight = std::max(pairRecord->InFlight - 1, 0);
        pairRecord->LastUsed = now;
        Forgive(*pairRecord, kLogonForgiveMs, now);
        if (failed) {
            ++pairRecord->Failures;
            pairRecord->LastFailure = now;
            pairRecord->Checked = pairRecord->Checked || checked;
            // Counted from the admission where the reply's time is fixed, so a check's length
            // shows in no wait.
            const int64_t from = attempt.fixed_ ? attempt.admitted_ : now;
            pairRecord->Due = std::max(pairRecord->Due,
                                       from + Delay(pairRecord->Failures, kLogonFreePairFailures));
            finished.Due = std::max(finished.Due, pairRecord->Due);
            if (lane == TLane::Known)
                pairRecord->KnownUntil = 0;
            // A student's retypes after a first failure go first for a while.
            if (lane == TLane::Fresh)
                pairRecord->RetypesLeft = kRetypes;
            if (pairRecord->RetypesLeft > 0)
                pairRecord->RetypeUntil = now + kRetypeMs;
        } else if (outcome == TOutcome::Succeeded) {
            // Its right password may have come before the pair's wait was over. Past the
            // address's budget the failures stay, as its password goes past them anyway: a
            // guesser on the account gets no fresh start from the student's logon.
            if (!attempt.fixed_) {
                pairRecord->Failures = 0;
                pairRecord->Due = 0;
            }
            pairRecord->RetypesLeft = 0;
            pairRecord->KnownPrint = attempt.print_;
            pairRecord->KnownUntil = now + kLogonKnownPasswordMs;
        }
    }
    if (pairRecord && Forgive(*pairRecord, kLogonForgiveMs, now))
        Drop(pairs_, pairIt);
    if (addressRecord && Forgive(*addressRecord, kLogonAddressForgiveMs, now))
        Drop(addresses_, addressIt);
    return finished;
}

std::string ClientHost(const std::string& connectionTitle)
{
    const size_t colon = connectionTitle.rfind(':');
    if (colon == std::string::npos || colon + 1 == connectionTitle.size())
        return connectionTitle;
    const bool port =
        std::all_of(connectionTitle.begin() + static_cast<std::ptrdiff_t>(colon) + 1,
                    connectionTitle.end(), [](char c) { return c >= '0' && c <= '9'; });
    return port ? connectionTitle.substr(0, colon) : connectionTitle;
}

std::string LogonAccountKey(const std::string& accountName)
{
    std::string group, last, first, middle;
    try {
        ParseLogonAccountName(accountName, group, last, first, middle);
    } catch (const std::exception&) {
        return Utf8TruncateBytes(accountName, kMaxKeyBytes);
    }
    return AnsiUpperCase(group) + '\\' + AnsiUpperCase(last);
}
