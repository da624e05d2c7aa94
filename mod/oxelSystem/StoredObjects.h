#pragma once
// Stored objects: versioned model objects kept in the server's repository. Each saves its
// own data as a bag; its identifier, name and version belong to the storage's records and
// are not part of the bag.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mod/oxelSystem/Identifiers.h"
#include "tech/bag/BagProcessor.h"
#include "tech/bag/Versioned.h"

class TStoredObject : public TVersionedObjectEx, public IStorable {
    OX_CLASS(TStoredObject, TVersionedObjectEx);

public:
    TStoredObject() = default;

    // IStorable. Loading runs inside one modify block and ends with one Changed, so
    // observers hear of it once; a refused bag leaves what was read before the failure.
    void SaveData(TBagWriter& writer) const final;
    void LoadData(TBagReader& reader) final;

    // A new object of the same class with this one's data, ID, Name and Version.
    std::unique_ptr<TStoredObject> Clone() const;
    // source must be of exactly this class; copies its bag, not ID, Name or Version.
    void Assign(const TStoredObject& source);

    // A new instance of the class registered under className, refused unless it descends
    // from baseClass (which must be a stored-object class).
    static std::unique_ptr<TStoredObject> CreateInstanceOf(const TMetaClass& baseClass,
                                                           std::string_view className);
    template <class T>
    static std::unique_ptr<T> CreateInstanceOf(std::string_view className);

    TID ID = 0;  // 0 until the storage assigns one
    std::string Name;
    TVersion Version = 0;  // of the stored copy this object was read from or last saved as

protected:
    // Each class level lets its parent write first, then writes its format element and fields.
    virtual void SaveDataInternal(TBagWriter& writer) const;
    virtual void LoadDataInternal(TBagReader& reader);
};

using TStoredObjectArray = std::vector<TStoredObject*>;

template <class T>
std::unique_ptr<T> TStoredObject::CreateInstanceOf(std::string_view className)
{
    std::unique_ptr<TStoredObject> obj = CreateInstanceOf(T::StaticClass(), className);
    T* typed = dynamic_cast<T*>(obj.get());
    OX_ASSERT(typed != nullptr);
    obj.release();
    return std::unique_ptr<T>(typed);
}

class TEvent;
class TLog;
class TTransmitter;
class THub;

// What the node's service thread hands to the service it runs. Nothing here is owned.
struct TServiceContext {
    TEvent* QuitEvent = nullptr;
    TLog* Log = nullptr;
    std::string LogPrefix;
    TTransmitter* Transmitter = nullptr;  // the service's own connection to the kernel
    std::vector<std::string> DatabaseParams;
    THub* Hub = nullptr;
};

// A service that a node hosts and runs.
class TService : public TStoredObject {
    OX_CLASS(TService, TStoredObject);

public:
    // Runs the service until it ends (the context's quit event asks it to); sets started
    // once it runs. The node reads started from its own thread while Run goes on.
    virtual void Run(const TServiceContext& context, std::atomic<bool>& started) = 0;

protected:
    void SaveDataInternal(TBagWriter& writer) const override;
    void LoadDataInternal(TBagReader& reader) override;
};
