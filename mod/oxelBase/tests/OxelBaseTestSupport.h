#pragma once
// Helpers that tests of the content model of every kind share: change notifications counted,
// alterant lists read back.

#include <memory>
#include <string>
#include <vector>

#include "mod/oxelBase/Modifiers.h"
#include "tech/bag/Bag.h"
#include "tech/bag/Versioned.h"
#include "tech/ClassReg/MetaClass.h"

// Counts the change notifications of an observed object.
struct CountingObserver : IOnNotify {
    void OnNotify(TObject& /*root*/) override { ++calls; }
    int calls = 0;
};

// The class names of a list's alterants, in order.
inline std::vector<std::string> ClassNames(const ToxAlterantList& list)
{
    std::vector<std::string> names;
    for (int i = 0; i < list.GetAlterantCount(); ++i)
        names.push_back(NiceClassName(list.GetAlterants(i).ClassType()));
    return names;
}

// A list as it comes back from its bag.
inline std::unique_ptr<ToxAlterantList> Stored(const ToxAlterantList& list)
{
    auto copy = std::make_unique<ToxAlterantList>();
    ReadObjectFromString(WriteObjectToString(list), *copy);
    return copy;
}
