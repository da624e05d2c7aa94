/*
 * Computes load orders in which each module follows everything it requires. Modules are registered
 * first, with their requirements kept as plain names that are looked up only when an order is
 * asked for, so a module may be added before the ones it needs. Each request walks the
 * requirements with its own marks and leaves the registered modules unchanged.
 */
#include "kernel/ModuleDependencies.h"

#include "tech/core/Exceptions.h"
#include "tech/core/Threads.h"
#include "tech/core/Utf8.h"

// OnPath marks modules whose requirements are still being walked, Done those already in Result.
// Both are indexed by position in modules_.
struct TModuleDependencyCalculator::TVisit {
    std::vector<bool> OnPath;
    std::vector<bool> Done;
    std::vector<std::string> Result;
};

void TModuleDependencyCalculator::AddModule(const std::string& name,
                                            std::vector<std::string> required)
{
    // The size before the push is the position the new module takes. A duplicate throws before the
    // push, so index_ and modules_ stay in step.
    if (!index_.emplace(AnsiUpperCase(name), static_cast<int>(modules_.size())).second)
        throw Exception(Format("Duplicate module \"%s\".", name.c_str()));
    modules_.push_back({name, std::move(required)});
}

const std::string& TModuleDependencyCalculator::Names(int index) const
{
    OX_ASSERT(index >= 0 && index < Count());
    return modules_[static_cast<size_t>(index)].Name;
}

int TModuleDependencyCalculator::IndexOf(const std::string& name) const
{
    const auto it = index_.find(AnsiUpperCase(name));
    return it == index_.end() ? -1 : it->second;
}

std::vector<std::string> TModuleDependencyCalculator::GetLoadOrder(const std::string& name) const
{
    const int index = IndexOf(name);
    if (index < 0)
        throw Exception(Format("Module \"%s\" not found.", name.c_str()));
    TVisit visit;
    visit.OnPath.assign(modules_.size(), false);
    visit.Done.assign(modules_.size(), false);
    Visit(index, visit);
    return std::move(visit.Result);
}

void TModuleDependencyCalculator::Visit(int index, TVisit& visit) const
{
    CheckStackDepth();
    const auto at = static_cast<size_t>(index);
    if (visit.Done[at])
        return;
    const TModule& module = modules_[at];
    visit.OnPath[at] = true;
    for (const std::string& required : module.Required) {
        const int next = IndexOf(required);
        if (next < 0)
            throw Exception(Format("Module \"%s\" not found (it is required by \"%s\").",
                                   required.c_str(), module.Name.c_str()));
        // Meeting a module that is still on the path closes a cycle, including one that requires
        // itself.
        if (visit.OnPath[static_cast<size_t>(next)])
            throw Exception(Format("Circular dependency between modules \"%s\" and \"%s\".",
                                   module.Name.c_str(), required.c_str()));
        Visit(next, visit);
    }
    visit.OnPath[at] = false;
    visit.Done[at] = true;
    // If A requires B and C, and B requires C, the result is C, B, A; Done skips the second visit
    // to C.
    visit.Result.push_back(module.Name);
}
