#pragma once
// Constructors that the class registry cannot hold (they take arguments), kept per class by
// the windows that make instances of registered classes: question viewers and editors.

#include <map>
#include <mutex>
#include <typeinfo>

#include "tech/ClassReg/MetaClass.h"

template <class TFactory>
class TClassFactories {
public:
    // Libraries register while they initialise, possibly on several threads.
    void Register(const TMetaClass& cls, TFactory factory)
    {
        std::lock_guard guard(lock_);
        byType_[&cls.TypeInfo()] = factory;
    }
    // The factory of the class, or a null one.
    TFactory Find(const TMetaClass& cls)
    {
        std::lock_guard guard(lock_);
        for (const auto& [type, factory] : byType_)
            if (*type == cls.TypeInfo())  // the same class seen from another library
                return factory;
        return nullptr;
    }

private:
    std::mutex lock_;
    std::map<const std::type_info*, TFactory> byType_;
};
