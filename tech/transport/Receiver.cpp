/*
 * Prepares a receiver and starts its thread: Attach stores the hub, log, reply event and
 * parameters, then SafeExecute decodes the parameter strings and passes them to Run, which
 * subclasses override.
 */
#include "tech/transport/Receiver.h"

#include "tech/core/Exceptions.h"

TReceiver::TReceiver() = default;

// The hub stops the thread before it frees the receiver.
TReceiver::~TReceiver() = default;

std::unique_ptr<TReceiver> TReceiver::CreateInstance(const TMetaClass& cls)
{
    CastClass(cls, StaticClass());
    return CastObject<TReceiver>(cls.CreateInstance());
}

void TReceiver::Attach(THub& hub, TLog* log, int32_t receiverIndex, TEvent& responseEvent,
                       std::unique_ptr<TStream> paramStream)
{
    OX_ASSERT(!Started() && paramStream != nullptr);
    hub_ = &hub;
    log_ = log;
    receiverIndex_ = receiverIndex;
    responseEvent_ = &responseEvent;
    paramStream_ = std::move(paramStream);
    // Comes last because the started thread relies on the fields set above.
    Start();
}

void TReceiver::SafeExecute()
{
    std::vector<std::string> params;
    {
        const int64_t size = paramStream_->Size();
        // The size is narrowed to 32 bits below, so a larger one would be cut.
        OX_ASSERT(size <= 0x7FFFFFFF);
        paramStream_->SetPosition(0);
        TInputStream input(*paramStream_, static_cast<int32_t>(size));
        input.ReadStrings(params);
    }
    Run(params);
}

void TReceiver::Run(const std::vector<std::string>& /*params*/) {}

void TReceiver::ResponseHeld(int64_t /*connectionID*/) {}
