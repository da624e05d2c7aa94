/*
 * Passes the phase and fraction of a network command to the one registered window handler.
 * BeginPhase resets the fraction and forces an update, Update drops calls that come too early or
 * too often, and Close takes the window down. The handler pointer is read when a TNetProgress is
 * constructed without one, so a later registration does not reach existing objects.
 */
#include "mod/oxelSystem/NetProgress.h"

#include "mod/oxelSystem/Transmitter.h"
#include "tech/core/Exceptions.h"
#include "tech/core/SysUtils.h"
#include "tech/core/Threads.h"

namespace {
// Set once while libraries initialise, read on the main thread afterwards.
TAbstractStormProgressHandler* registeredHandler = nullptr;
}  // namespace

void RegisterProgressHandler(TAbstractStormProgressHandler* handler)
{
    OX_ASSERT(handler != nullptr && registeredHandler == nullptr);
    registeredHandler = handler;
}

TAbstractStormProgressHandler* RegisteredProgressHandler()
{
    return registeredHandler;
}

TNetProgress::TNetProgress(const TTransmitter& transmitter, TAbstractStormProgressHandler* handler)
    : transmitter_(transmitter), handler_(handler)
{}

void TNetProgress::BeginPhase(TNetTransmitterPhase phase)
{
    phase_ = phase;
    progress_ = 0;
    Update(true);
}

bool TNetProgress::Reporting() const
{
    return !transmitter_.Silent() && handler_;
}

void TNetProgress::Update(bool force)
{
    if (!Reporting())
        return;
    // The delay binds forced updates too: a phase that begins 100 ms into the command is not shown
    // at that moment.
    if (GetIntervalSince(transmitter_.StartTick()) < kShowDelayMs)
        return;
    if (force || !handler_->IsProgressShown() ||
        GetIntervalSince(lastProgressTick_) > kUpdatePeriodMs) {
        handler_->UpdateProgress(transmitter_.ProgressCaption(), transmitter_.Connecting(), phase_,
                                 progress_);
        // Taken after the handler returns, so the time spent drawing does not count toward the 250
        // ms.
        lastProgressTick_ = TClock::TickCount();
    }
}

void TNetProgress::Close()
{
    if (!transmitter_.Silent() && handler_)
        handler_->CloseProgress();
}
