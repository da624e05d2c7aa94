#include "kernel/LogonThrottle.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "mod/oxelSystem/AccountNames.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"

namespace {

// Records of each kind kept at most; past it the expired go, then the longest quiet.
constexpr size_t kMaxRecords = 10000;
// An account name that does not parse is kept by this many leading bytes.
constexpr size_t kMaxKeyBytes = 256;
// How often the records are looked through for episodes that ended without an attempt.
constexpr int64_t kEpisodeLookMs = 1000;

// The wait that the failures-th failure imposes.
int64_t Delay(int32_t failures, int32_t free)
{
    if (failures <= free)
        return 0;
    const int32_t doublings = std::min(failures - free - 1, 30);
    return std::min(kLogonFirstDelayMs << doublings, kLogonLongestDelayMs);
}

}  // namespace

TLogonThrottle::TAttempt::TAttempt(TLogonThrottle& throttle, std::string address, std::string pair)
    : throttle_(&throttle), address_(std::move(address)), pair_(std::move(pair))
{}

TLogonThrottle::TAttempt::TAttempt(TAttempt&& other) noexcept
    : throttle_(std::exchange(other.throttle_, nullptr)), address_(std::move(other.address_)),
      pair_(std::move(other.pair_)), refusedBefore_(other.refusedBefore_)
{}

TLogonThrottle::TAttempt::~TAttempt()
{
    if (throttle_)
        throttle_->Finish(address_, pair_, TOutcome::None);
}

int64_t TLogonThrottle::TAttempt::Failed()
{
    OX_ASSERT(throttle_ != nullptr);
    return std::exchange(throttle_, nullptr)->Finish(address_, pair_, TOutcome::Failed);
}

void TLogonThrottle::TAttempt::Succeeded()
{
    OX_ASSERT(throttle_ != nullptr);
    std::exchange(throttle_, nullptr)->Finish(address_, pair_, TOutcome::Succeeded);
}

TLogonThrottle::TAttempt TLogonThrottle::Admit(const std::string& address,
                                               const std::string& account)
{
    std::string pair = address + '\n' + account;
    std::lock_guard guard(mutex_);
    const int64_t now = TClock::NowMs();
    TRecord* pairRecord = Live(pairs_, pair, kLogonForgiveMs, now);
    TRecord* addressRecord = Live(addresses_, address, kLogonAddressForgiveMs, now);
    const int64_t pairWait = WaitLeft(pairRecord, kLogonFreePairFailures, now);
    const int64_t addressWait = WaitLeft(addressRecord, kLogonFreeAddressFailures, now);
    const int64_t wait = std::max(pairWait, addressWait);
    if (wait > 0) {
        // The episode belongs to what slows the attempt: the address when it does, so a
        // guesser who changes the account each time still makes one episode.
        TRecord& slowing = addressWait > 0 ? *addressRecord : *pairRecord;
        const bool first = slowing.Refused++ == 0;
        throw ELogonThrottled(Format(kLogonThrottledMessage, static_cast<int>((wait + 999) / 1000)),
                              first);
    }
    int64_t refused = 0;
    for (TRecord* record : {pairRecord, addressRecord})
        if (record)
            refused += std::exchange(record->Refused, 0);
    ++Slot(pairs_, pair, kLogonForgiveMs, now).InFlight;
    ++Slot(addresses_, address, kLogonAddressForgiveMs, now).InFlight;
    TAttempt attempt(*this, address, std::move(pair));
    attempt.refusedBefore_ = refused;
    return attempt;
}

std::vector<TLogonThrottle::TEndedEpisode> TLogonThrottle::TakeEndedEpisodes()
{
    std::lock_guard guard(mutex_);
    const int64_t now = TClock::NowMs();
    if (now >= nextLook_) {
        nextLook_ = now + kEpisodeLookMs;
        const auto look = [&](TRecords& records, int32_t freeFailures) {
            for (auto& [key, record] : records)
                if (record.Refused > 0 && WaitLeft(&record, freeFailures, now) == 0)
                    EndEpisode(key, record);
        };
        look(pairs_, kLogonFreePairFailures);
        look(addresses_, kLogonFreeAddressFailures);
    }
    return std::exchange(ended_, {});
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
    const int64_t forgiven = (now - record.LastFailure) / period;
    if (forgiven > 0) {
        record.Failures = static_cast<int32_t>(std::max<int64_t>(record.Failures - forgiven, 0));
        record.LastFailure += forgiven * period;
    }
    return record.Failures == 0 && record.InFlight == 0;
}

TLogonThrottle::TRecord* TLogonThrottle::Live(TRecords& records, const std::string& key,
                                              int64_t period, int64_t now)
{
    const auto it = records.find(key);
    if (it == records.end())
        return nullptr;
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

TLogonThrottle::TRecord& TLogonThrottle::Slot(TRecords& records, const std::string& key,
                                              int64_t period, int64_t now)
{
    if (records.size() >= kMaxRecords && records.find(key) == records.end()) {
        for (auto it = records.begin(); it != records.end();)
            it = Forgive(it->second, period, now) ? Drop(records, it) : std::next(it);
        if (records.size() >= kMaxRecords) {
            // Half of them, the longest quiet, go; an attempt whose record went finds none.
            std::vector<std::pair<int64_t, std::string>> byAge;
            byAge.reserve(records.size());
            for (const auto& [name, record] : records)
                byAge.emplace_back(record.LastFailure, name);
            const auto middle = byAge.begin() + static_cast<std::ptrdiff_t>(byAge.size() / 2);
            std::nth_element(byAge.begin(), middle, byAge.end());
            for (auto it = byAge.begin(); it != middle; ++it)
                Drop(records, records.find(it->second));
        }
    }
    return records[key];
}

int64_t TLogonThrottle::Finish(const std::string& address, const std::string& pair,
                               TOutcome outcome)
{
    std::lock_guard guard(mutex_);
    const int64_t now = TClock::NowMs();
    int64_t due = now;
    const auto end = [&](TRecords& records, const std::string& key, int32_t freeFailures,
                         int64_t period, bool forgetOnSuccess) {
        const auto it = records.find(key);
        if (it == records.end())
            return;
        TRecord& record = it->second;
        record.InFlight = std::max(record.InFlight - 1, 0);
        Forgive(record, period, now);
        if (outcome == TOutcome::Failed) {
            ++record.Failures;
            record.LastFailure = now;
            record.Due = std::max(record.Due, now + Delay(record.Failures, freeFailures));
            due = std::max(due, record.Due);
        } else if (outcome == TOutcome::Succeeded && forgetOnSuccess) {
            record.Failures = 0;
        }
        if (record.Failures == 0 && record.InFlight == 0)
            Drop(records, it);
    };
    end(pairs_, pair, kLogonFreePairFailures, kLogonForgiveMs, true);
    end(addresses_, address, kLogonFreeAddressFailures, kLogonAddressForgiveMs, false);
    return due;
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
