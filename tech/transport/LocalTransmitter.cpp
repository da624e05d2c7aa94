#include "tech/transport/LocalTransmitter.h"

#include "tech/transport/LocalBus.h"

OX_REGISTER_TRANSMITTER(TLocalTransmitter);

TLocalTransmitter::TLocalTransmitter(const std::string& serverAddress,
                                     const std::vector<std::string>& params,
                                     const std::string& logonName, const std::string& password,
                                     bool silent)
    : TTransmitter(serverAddress, params, logonName, password, silent)
{}

TLocalTransmitter::~TLocalTransmitter()
{
    try {
        Disconnect();
    } catch (...) {
        // nothing to tell anybody while going away
    }
}

bool TLocalTransmitter::SupportsServerAddress(const std::string& address)
{
    return address == kInProcessServerAddress;
}

bool TLocalTransmitter::InitiateConnect()
{
    if (connectionID_ != 0)
        return false;
    TOpenConnectionMessage message;
    DefaultLocalBus().Post(message);
    if (message.Failed())
        throw Exception(message.Error());
    connectionID_ = message.ConnectionID;
    return true;
}

std::unique_ptr<TInputStream> TLocalTransmitter::TransmitRawMessage(TStream& message)
{
    OX_ASSERT(message.Size() > 0);
    OX_ASSERT(connectionID_ != 0);
    // The receiver hands the request over to the hub, which may keep reading it after this
    // poster has gone: it gets its own copy.
    auto request = std::make_unique<TFastMemoryStream>();
    CopyStreamTail(message, *request);
    request->SetPosition(0);
    auto transfer = std::make_unique<TTransferDataMessage>(connectionID_, std::move(request));
    if (DefaultLocalBus().Enqueue(*transfer) && (CancelEvent() || Timeout() != 0)) {
        try {
            // A stalled server must not hold up a poller that is told to stop.
            WaitForEvent(transfer->CompletedEvent());
        } catch (...) {
            if (transfer->Abandon()) {
                static_cast<void>(transfer.release());  // the receiver frees it when done
                // A request is still in flight on the connection: the next Send takes a new one.
                Disconnect();
            }
            throw;
        }
    }
    transfer->WaitCompleted();
    if (transfer->Failed()) {
        // The server no longer knows the connection: the next Send connects afresh.
        connectionID_ = 0;
        throw Exception(transfer->Error());
    }
    OX_ASSERT(transfer->Response != nullptr);
    const int64_t size = transfer->Response->Size();
    OX_ASSERT(size > 0 && size <= 0x7FFFFFFF);
    return std::make_unique<TInputStream>(std::move(transfer->Response),
                                          static_cast<int32_t>(size));
}

void TLocalTransmitter::Disconnect()
{
    if (connectionID_ == 0)
        return;
    TCloseConnectionMessage message(connectionID_);
    connectionID_ = 0;
    DefaultLocalBus().Post(message);
}

void TLocalTransmitter::AbortConnection()
{
    Disconnect();
}
