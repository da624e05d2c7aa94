/*
 * Counts changes to an object's aspects and tells observers about them. TAspectController::Changed
 * bumps the version and notifies at once, unless its manager has a modify block open; then the
 * outermost EndModify compares versions with the snapshots from BeginModify and notifies the
 * aspects that differ. An observer may free the object meanwhile, so both notifying loops hold a
 * shared flag that the destructors clear.
 */
#include "tech/bag/Versioned.h"

#include <algorithm>

#include "tech/core/Exceptions.h"

namespace {

template <class T>
bool Contains(const std::vector<T*>& list, const T* item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// ---- TObserverList

TObserverList::~TObserverList()
{
    if (alive_)
        *alive_ = false;
}

void TObserverList::Add(IOnNotify& observer)
{
    observers_.push_back(&observer);
}

void TObserverList::Remove(IOnNotify& observer)
{
    // Takes out one registration; an observer added twice stays in the list once.
    const auto it = std::find(observers_.begin(), observers_.end(), &observer);
    if (it != observers_.end())
        observers_.erase(it);
}

void TObserverList::Notify(TObject& root)
{
    if (observers_.empty())
        return;
    // The loop runs over a copy because OnNotify may add or remove observers, which would
    // invalidate iterators into observers_.
    const std::vector<IOnNotify*> snapshot = observers_;
    if (!alive_)
        alive_ = std::make_shared<bool>(true);
    const std::shared_ptr<bool> alive = alive_;
    for (IOnNotify* observer : snapshot) {
        if (!*alive)
            return;  // an observer freed the list's owner
        // A removed observer may already be destroyed, so its address is looked up before the
        // call.
        if (Contains(observers_, observer))
            observer->OnNotify(root);
    }
}

// ---- TAspectController

TAspectController::TAspectController(TVersionManager& owner) : owner_(&owner), manager_(&owner)
{
    manager_->aspects_.push_back(this);
}

TAspectController::TAspectController(TObject& owner) : owner_(&owner), manager_(nullptr) {}

TAspectController::~TAspectController()
{
    if (manager_) {
        auto& list = manager_->aspects_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

TObject& TAspectController::Root() const
{
    OX_ASSERT(owner_ != nullptr);  // the manager of this aspect is gone
    return manager_ ? manager_->Root() : *owner_;
}

void TAspectController::Changed()
{
    ++version_;
    if (!manager_ || manager_->lockCount_ == 0)
        Notify();
}

void TAspectController::Notify()
{
    observers_.Notify(Root());
}

// ---- TVersionManager

TVersionManager::TVersionManager(TObject* root) : root_(root ? root : this) {}

TVersionManager::~TVersionManager()
{
    if (alive_)
        *alive_ = false;
    // Aspects owned elsewhere outlive their manager only as orphans that can no longer notify.
    for (TAspectController* aspect : aspects_) {
        aspect->manager_ = nullptr;
        aspect->owner_ = nullptr;
    }
}

void TVersionManager::BeginModify()
{
    // Only the outermost block takes snapshots; an inner one would hide earlier changes from
    // EndModify.
    if (lockCount_ == 0)
        for (TAspectController* aspect : aspects_)
            aspect->snapshot_ = aspect->version_;
    ++lockCount_;
}

void TVersionManager::EndModify()
{
    if (lockCount_ == 0)
        throw EAssertionFailed("EndModify: ModifyLockCount is already 0.");
    if (--lockCount_ > 0)
        return;
    std::vector<TAspectController*> changed;
    // Collected before the first notification, as an observer may open a block of its own and
    // overwrite the snapshots. An aspect that went from version 3 to 5 is listed once.
    for (TAspectController* aspect : aspects_)
        if (aspect->version_ != aspect->snapshot_)
            changed.push_back(aspect);
    if (changed.empty())
        return;
    if (!alive_)
        alive_ = std::make_shared<bool>(true);
    const std::shared_ptr<bool> alive = alive_;
    for (TAspectController* aspect : changed) {
        if (!*alive)
            return;  // an observer freed the object
        if (Contains(aspects_, aspect))
            aspect->Notify();
    }
}

// ---- TModifyBlock

TModifyBlock::~TModifyBlock() noexcept(false)
{
    // An exception from an observer can pass through EndModify, hence noexcept(false).
    EndBlockInDestructor(uncaught_, [this] { manager_.EndModify(); });
}

// ---- TBaseVersionedObject

TBaseVersionedObject::TBaseVersionedObject()
    : mainAspect_(std::make_unique<TAspectController>(static_cast<TVersionManager&>(*this)))
{}

TBaseVersionedObject::~TBaseVersionedObject()
{
    mainAspect_.reset();  // leaves the aspect list before the manager part goes
}
