/*
 * Keeps the data position, open state and parent-child links that bag readers and writers share,
 * so that a parent can tell when a nested processor still holds the stream.
 */
#include "tech/bag/BagProcessor.h"

#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"

TBagProcessor::~TBagProcessor()
{
    // Both links are cut, so whichever of parent and child is freed first leaves no dangling
    // pointer in the other.
    DetachFromParent();
    if (openChild_)
        openChild_->parent_ = nullptr;
}

int32_t TBagProcessor::GetPosition() const
{
    if (state_ != bsOpen)
        throw EAssertionFailed(Format("BagProcessor.GetPosition: Bad state %d.", state_));
    const int64_t pos = stream_.Position() - dataStart_;
    OX_ASSERT(pos >= 0 && pos <= 0x7FFFFFFF);
    return static_cast<int32_t>(pos);
}

void TBagProcessor::AttachChild(TBagProcessor& child)
{
    openChild_ = &child;
    child.parent_ = this;
}

void TBagProcessor::CheckNoOpenChild() const
{
    OX_ASSERT(openChild_ == nullptr);
}

void TBagProcessor::DetachFromParent()
{
    if (parent_ && parent_->openChild_ == this)
        parent_->openChild_ = nullptr;
    parent_ = nullptr;
}

void CheckFormat(bool condition)
{
    if (!condition)
        throw Exception("Неизвестный формат данных. Для работы с этим файлом нужно установить "
                        "обновленную версию программы.");
}
