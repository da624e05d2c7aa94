/*
 * Passes messages from posting threads to receiver threads through one locked queue and settles
 * who frees each message. Enqueue and DetachReceiver share a lock, so a message is either queued
 * while a receiver is attached or failed at once. Completing a message wakes its poster or, after
 * a successful Abandon, deletes it.
 */
#include "tech/transport/LocalBus.h"

#include "tech/core/Exceptions.h"

TLocalBusMessage::TLocalBusMessage()
{
    try {
        event_ = std::make_unique<TEvent>(true, false);
    } catch (const std::exception&) {
        throw Exception("LocalBusMessage.Create: Can't create event.");
    }
}

TLocalBusMessage::~TLocalBusMessage() = default;

void TLocalBusMessage::Complete()
{
    // Copied out under the lock because the delete must come after the guard has released the
    // mutex, which is a member of the message.
    bool orphan = false;
    {
        std::lock_guard guard(lock_);
        completed_ = true;
        orphan = abandoned_;
        if (!orphan)
            event_->SetEvent();
    }
    if (orphan)
        delete this;
}

void TLocalBusMessage::Fail(const std::string& error)
{
    {
        std::lock_guard guard(lock_);
        failed_ = true;
        error_ = error;
    }
    Complete();
}

bool TLocalBusMessage::Abandoned()
{
    std::lock_guard guard(lock_);
    return abandoned_;
}

bool TLocalBusMessage::Abandon()
{
    std::lock_guard guard(lock_);
    if (completed_)
        return false;
    abandoned_ = true;
    return true;
}

void TLocalBusMessage::WaitCompleted()
{
    event_->WaitFor(TEvent::kInfinite);
    // Makes the poster wait until Complete has left its locked block; otherwise it could destroy
    // the message while SetEvent is still running.
    std::lock_guard guard(lock_);
}

TLocalBus::TLocalBus()
{
    try {
        event_ = std::make_unique<TEvent>(true, false);
    } catch (const std::exception&) {
        throw Exception("LocalBus.Create: Can't create event.");
    }
}

TLocalBus::~TLocalBus() = default;

void TLocalBus::Post(TLocalBusMessage& message)
{
    if (Enqueue(message))
        message.WaitCompleted();
}

bool TLocalBus::Enqueue(TLocalBusMessage& message)
{
    {
        std::lock_guard guard(lock_);
        if (receivers_ != 0) {
            messages_.push_back(&message);
            event_->SetEvent();
            return true;
        }
    }
    message.Fail(kLocalServerNotRunningMessage);
    return false;
}

TLocalBusMessage* TLocalBus::Take()
{
    std::lock_guard guard(lock_);
    TLocalBusMessage* message = nullptr;
    if (!messages_.empty()) {
        message = messages_.front();
        messages_.pop_front();
    }
    // Checked under the lock Enqueue takes, so the reset cannot wipe out the signal of a message
    // just queued.
    if (messages_.empty())
        event_->ResetEvent();
    return message;
}

int32_t TLocalBus::GetCount() const
{
    std::lock_guard guard(lock_);
    return static_cast<int32_t>(messages_.size());
}

void TLocalBus::AttachReceiver()
{
    std::lock_guard guard(lock_);
    ++receivers_;
}

std::vector<TLocalBusMessage*> TLocalBus::DetachReceiver()
{
    std::lock_guard guard(lock_);
    OX_ASSERT(receivers_ > 0);
    std::vector<TLocalBusMessage*> left;
    // With two receivers attached, the first to leave gets an empty list and the queue stays for
    // the other.
    if (--receivers_ == 0) {
        left.assign(messages_.begin(), messages_.end());
        messages_.clear();
        event_->ResetEvent();
    }
    return left;
}

int64_t TLocalBus::NewConnectionHandle()
{
    std::lock_guard guard(lock_);
    // The first handle is 1, which leaves 0 free to mean not connected.
    return ++handleCounter_;
}

TLocalBus& DefaultLocalBus()
{
    // Never destroyed: transmitters freed during the process's exit may still post.
    static TLocalBus* bus = new TLocalBus;
    return *bus;
}
