#include "kernel/LogonThrottle.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

#include "mod/oxelSystem/AccountNames.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"

namespace {

// Records of each kind kept at most; past it the expired go, then half of the rest.
constexpr size_t kMaxRecords = 10000;
// An account name that does not parse is kept by this many leading bytes.
constexpr size_t kMaxKeyBytes = 256;
// How often the records are looked through for episodes that ended without an attempt.
constexpr int64_t kEpisodeLookMs = 1000;

// The wait that the failures-th failure imposes.
constexpr int64_t Delay(int32_t failures, int32_t free)
{
    if (failures <= free)
        return 0;
    const int32_t doublings = std::min(failures - free - 1, 30);
    return std::min(kLogonFirstDelayMs << doublings, kLogonLongestDelayMs);
}

// The failures at which an address waits the longest; it counts no further.
constexpr int32_t LongestDelayFailures()
{
    int32_t failures = kLogonFreeAddressFailures + 1;
    while (Delay(failures, kLogonFreeAddressFailures) < kLogonLongestDelayMs)
        ++failures;
    return failures;
}

constexpr int32_t kAddressFailureCap = LongestDelayFailures();

// Failures left of the record after the forgiving up to now, without changing it.
int32_t FailuresNow(int32_t failures, int64_t lastFailure, int64_t period, int64_t now)
{
    const int64_t forgiven = period > 0 ? (now - lastFailure) / period : 0;
    return static_cast<int32_t>(std::max<int64_t>(failures - std::max<int64_t>(forgiven, 0), 0));
}

}  // namespace

bool IsLogonThrottledText(const char* text)
{
    const char* number = std::strstr(kLogonThrottledMessage, "%d");
    const size_t prefix = number ? static_cast<size_t>(number - kLogonThrottledMessage) : 0;
    return prefix > 0 && std::strncmp(text, kLogonThrottledMessage, prefix) == 0;
}

TLogonThrottle::TAttempt::TAttempt(TLogonThrottle& throttle, std::string address, std::string pair,
                                   TLane lane)
    : throttle_(&throttle), address_(std::move(address)), pair_(std::move(pair)), lane_(lane)
{}

TLogonThrottle::TAttempt::TAttempt(TAttempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)), address_(std::move(other.address_)),
      pair_(std::move(other.pair_)), lane_(other.lane_), admitted_(other.admitted_),
      refusedBefore_(other.refusedBefore_)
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
    if (finished.RefuseFor > 0)
        throw ELogonThrottled(
            Format(kLogonThrottledMessage, static_cast<int>((finished.RefuseFor + 999) / 1000)),
            finished.FirstRefusal, finished.Due);
    return finished.Due;
}

void TLogonThrottle::TAttempt::Succeeded()
{
    OX_ASSERT(throttle_ != nullptr);
    std::exchange(throttle_, nullptr)->Finish(*this, TOutcome::Succeeded, true);
}

TLogonThrottle::TAttempt TLogonThrottle::Admit(const std::string& address,
                                               const std::string& account)
{
    std::string pair = address + '\n' + account;
    std::lock_guard guard(mutex_);
    const int64_t now = TClock::NowMs();
    // The address first: whether it is over its budget decides whether the pair is forgiven.
    TRecord* addressRecord = Live(addresses_, address, now);
    TRecord* pairRecord = Live(pairs_, pair, now);
    const bool over = addressRecord && addressRecord->Failures > kLogonFreeAddressFailures;
    const int64_t pairWait = WaitLeft(pairRecord, kLogonFreePairFailures, now);
    // Parallel tries count as failures already.
    const bool ownTry = !pairRecord || pairRecord->Failures + pairRecord->InFlight < kLogonOwnTries;
    using TLane = TAttempt::TLane;
    const TLane lane = !over ? TLane::Open : ownTry ? TLane::OwnTry : TLane::Gate;
    const int64_t gateWait =
        lane == TLane::Gate ? WaitLeft(addressRecord, kLogonFreeAddressFailures, now) : 0;
    const int64_t wait = std::max(pairWait, gateWait);
    if (wait > 0) {
        // The episode belongs to the address while it is over its budget, so a guesser who
        // changes the account each time still makes one episode.
        const bool first = Refuse(over ? *addressRecord : *pairRecord, now);
        throw ELogonThrottled(Format(kLogonThrottledMessage, static_cast<int>((wait + 999) / 1000)),
                              first);
    }
    int64_t refused = 0;
    if (pairRecord)
        refused += std::exchange(pairRecord->Refused, 0);
    // An address's episode lasts while it is over its budget.
    if (addressRecord && lane == TLane::Open)
        refused += std::exchange(addressRecord->Refused, 0);
    ++Slot(pairs_, pair, now).InFlight;
    if (lane != TLane::OwnTry)
        ++Slot(addresses_, address, now).InFlight;
    TAttempt attempt(*this, address, std::move(pair), lane);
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

bool TLogonThrottle::Forgive(TRecord& record, int64_t period, int64_t now)
{
    const int64_t forgiven = period > 0 ? (now - record.LastFailure) / period : 0;
    if (forgiven > 0) {
        record.Failures = static_cast<int32_t>(std::max<int64_t>(record.Failures - forgiven, 0));
        record.LastFailure += forgiven * period;
    }
    return record.Failures == 0 && record.InFlight == 0;
}

int64_t TLogonThrottle::ForgivePeriod(const TRecords& records, const std::string& key,
                                      int64_t now) const
{
    if (&records == &addresses_)
        return kLogonAddressForgiveMs;
    // A pair's key starts with its address.
    const auto address = addresses_.find(key.substr(0, key.find('\n')));
    const bool over = address != addresses_.end() &&
                      FailuresNow(address->second.Failures, address->second.LastFailure,
                                  kLogonAddressForgiveMs, now) > kLogonFreeAddressFailures;
    return over ? 0 : kLogonForgiveMs;
}

TLogonThrottle::TRecord* TLogonThrottle::Live(TRecords& records, const std::string& key,
                                              int64_t now)
{
    const auto it = records.find(key);
    if (it == records.end())
        return nullptr;
    if (Forgive(it->second, ForgivePeriod(records, key, now), now)) {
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

TLogonThrottle::TRecord& TLogonThrottle::Slot(TRecords& records, const std::string& key,
                                              int64_t now)
{
    if (records.size() >= kMaxRecords && records.find(key) == records.end()) {
        for (auto it = records.begin(); it != records.end();)
            it = Forgive(it->second, ForgivePeriod(records, it->first, now), now)
                     ? Drop(records, it)
                     : std::next(it);
        if (records.size() >= kMaxRecords) {
            // Half of them go; an attempt whose record went finds none. A guesser's made-up
            // names go before the accounts whose passwords were tried, so cycling names does
            // not wipe what those have cost.
            std::vector<std::tuple<bool, int64_t, std::string>> byAge;
            byAge.reserve(records.size());
            for (const auto& [name, record] : records)
                byAge.emplace_back(record.Checked, record.LastFailure, name);
            const auto middle = byAge.begin() + static_cast<std::ptrdiff_t>(byAge.size() / 2);
            std::nth_element(byAge.begin(), middle, byAge.end());
            for (auto it = byAge.begin(); it != middle; ++it)
                Drop(records, records.find(std::get<2>(*it)));
        }
    }
    return records[key];
}

TLogonThrottle::TFinished TLogonThrottle::Finish(const TAttempt& attempt, TOutcome outcome,
                                                 bool checked)
{
    using TLane = TAttempt::TLane;
    const std::string& address = attempt.address_;
    const std::string& pair = attempt.pair_;
    const TLane lane = attempt.lane_;
    std::lock_guard guard(mutex_);
    const int64_t now = TClock::NowMs();
    TFinished finished{now};
    const bool failed = outcome == TOutcome::Failed;
    // The address first: whether it is over its budget decides whether the pair is forgiven.
    const auto addressIt = addresses_.find(address);
    TRecord* addressRecord = addressIt == addresses_.end() ? nullptr : &addressIt->second;
    if (addressRecord) {
        if (lane != TLane::OwnTry)
            addressRecord->InFlight = std::max(addressRecord->InFlight - 1, 0);
        Forgive(*addressRecord, kLogonAddressForgiveMs, now);
        if (failed) {
            addressRecord->Failures = std::min(addressRecord->Failures + 1, kAddressFailureCap);
            addressRecord->LastFailure = now;
            // A failed try of its own leaves the gate to the pairs that go through it.
            if (lane != TLane::OwnTry) {
                addressRecord->Due =
                    std::max(addressRecord->Due,
                             now + Delay(addressRecord->Failures, kLogonFreeAddressFailures));
                finished.Due = std::max(finished.Due, addressRecord->Due);
            }
        }
    }
    const auto pairIt = pairs_.find(pair);
    TRecord* pairRecord = pairIt == pairs_.end() ? nullptr : &pairIt->second;
    if (pairRecord) {
        pairRecord->InFlight = std::max(pairRecord->InFlight - 1, 0);
        Forgive(*pairRecord, ForgivePeriod(pairs_, pair, now), now);
        if (failed) {
            ++pairRecord->Failures;
            pairRecord->LastFailure = now;
            pairRecord->Checked = pairRecord->Checked || checked;
            pairRecord->Due = std::max(pairRecord->Due,
                                       now + Delay(pairRecord->Failures, kLogonFreePairFailures));
            finished.Due = std::max(finished.Due, pairRecord->Due);
        } else if (outcome == TOutcome::Succeeded) {
            pairRecord->Failures = 0;
        }
    }
    if (failed && lane == TLane::OwnTry) {
        // Told when the pair may try again: after its own wait while it has tries of its own
        // left, else when the gate allows too.
        int64_t wait = WaitLeft(pairRecord, kLogonFreePairFailures, now);
        if (pairRecord && pairRecord->Failures + pairRecord->InFlight >= kLogonOwnTries)
            wait = std::max(wait, WaitLeft(addressRecord, kLogonFreeAddressFailures, now));
        finished.RefuseFor = std::max(wait, kLogonFirstDelayMs);
        finished.FirstRefusal = !addressRecord || Refuse(*addressRecord, now);
        // The same for a name that is no account, unchecked, as for a wrong password.
        finished.Due = attempt.admitted_ + kLogonFirstDelayMs;
    }
    if (pairRecord && pairRecord->Failures == 0 && pairRecord->InFlight == 0)
        Drop(pairs_, pairIt);
    if (addressRecord && addressRecord->Failures == 0 && addressRecord->InFlight == 0)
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
