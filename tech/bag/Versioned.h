#pragma once
// Versioned objects: each aspect of an object carries a version counter that only grows and
// a list of observers; changing an aspect bumps its version and notifies the observers, and
// a modify block batches the notifications so that a compound edit notifies each changed
// aspect once, at its end.

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "tech/ClassReg/MetaClass.h"

// Base of model classes that expose interfaces; objects are freed by their owner, never
// through an interface.
class TSolidInterfacedObject : public TObject {
    OX_CLASS(TSolidInterfacedObject, TObject);
};

// Observer of versioned objects; observers remove themselves before they are destroyed.
class IOnNotify {
public:
    virtual ~IOnNotify() = default;
    // root: the object whose aspect changed.
    virtual void OnNotify(TObject& root) = 0;
};

// The observers of one object. Notifying is safe against what observers do meanwhile: those
// added wait for the next notification, those removed are not called, and an observer may
// free the object that owns the list.
class TObserverList {
public:
    TObserverList() = default;
    ~TObserverList();
    TObserverList(const TObserverList&) = delete;
    TObserverList& operator=(const TObserverList&) = delete;

    void Add(IOnNotify& observer);
    void Remove(IOnNotify& observer);  // no effect when absent
    int Count() const { return static_cast<int>(observers_.size()); }
    // Calls every observer with root, in the order added.
    void Notify(TObject& root);

private:
    std::vector<IOnNotify*> observers_;
    std::shared_ptr<bool> alive_;  // made while notifying, cleared by the destructor
};

class TVersionManager;

// One aspect: a version (starting at 1) and the observers of its changes.
class TAspectController {
public:
    // An aspect of a version manager takes part in its modify blocks.
    explicit TAspectController(TVersionManager& owner);
    // An aspect of any other object notifies at once.
    explicit TAspectController(TObject& owner);
    ~TAspectController();
    TAspectController(const TAspectController&) = delete;
    TAspectController& operator=(const TAspectController&) = delete;

    uint64_t Version() const { return version_; }
    void AddObserver(IOnNotify& observer) { observers_.Add(observer); }
    void RemoveObserver(IOnNotify& observer)
    {
        observers_.Remove(observer);
    }  // no effect when absent
    int ObserverCount() const { return observers_.Count(); }

    void Changed();
    // Calls every observer with the root, in the order added. Observers added meanwhile wait
    // for the next notification; observers removed meanwhile are not called.
    void Notify();

private:
    friend class TVersionManager;

    TObject& Root() const;

    uint64_t version_ = 1;
    uint64_t snapshot_ = 1;
    TObject* owner_;
    TVersionManager* manager_;
    TObserverList observers_;
};

class TVersionManager : public TSolidInterfacedObject {
    OX_CLASS(TVersionManager, TSolidInterfacedObject);

public:
    // root: the object passed to observers; the manager itself when null.
    explicit TVersionManager(TObject* root = nullptr);
    ~TVersionManager() override;
    TVersionManager(const TVersionManager&) = delete;
    TVersionManager& operator=(const TVersionManager&) = delete;

    // Blocks nest; the aspects that changed notify when the outermost block ends.
    void BeginModify();
    void EndModify();
    int ModifyLockCount() const { return lockCount_; }
    TObject& Root() const { return *root_; }

private:
    friend class TAspectController;

    int lockCount_ = 0;
    TObject* root_;
    std::vector<TAspectController*> aspects_;  // registered by the aspects themselves
    std::shared_ptr<bool> alive_;
};

// BeginModify ... EndModify for a scope; while an exception unwinds the scope, a failure of
// the notifications is dropped so that the first exception reaches the caller.
class TModifyBlock {
public:
    explicit TModifyBlock(TVersionManager& manager)
        : manager_(manager), uncaught_(std::uncaught_exceptions())
    {
        manager_.BeginModify();
    }
    ~TModifyBlock() noexcept(false);
    TModifyBlock(const TModifyBlock&) = delete;
    TModifyBlock& operator=(const TModifyBlock&) = delete;

private:
    TVersionManager& manager_;
    int uncaught_;
};

// A versioned object with its main aspect.
class TBaseVersionedObject : public TVersionManager {
    OX_CLASS(TBaseVersionedObject, TVersionManager);

public:
    TBaseVersionedObject();
    ~TBaseVersionedObject() override;

    virtual void Changed() { mainAspect_->Changed(); }
    uint64_t GetVersion() const { return mainAspect_->Version(); }
    void AddObserver(IOnNotify& observer) { mainAspect_->AddObserver(observer); }
    void RemoveObserver(IOnNotify& observer) { mainAspect_->RemoveObserver(observer); }
    TAspectController& MainAspect() { return *mainAspect_; }

private:
    std::unique_ptr<TAspectController> mainAspect_;
};

// The declared base of the model's versioned classes.
class TVersionedObjectEx : public TBaseVersionedObject {
    OX_CLASS(TVersionedObjectEx, TBaseVersionedObject);
};
