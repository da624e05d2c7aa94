#pragma once
// The load order of module libraries: every module with the modules it requires, and for one
// module the list of what must be loaded for it, dependencies first and the module last.

#include <string>
#include <unordered_map>
#include <vector>

class TModuleDependencyCalculator {
public:
    // Names compare without regard to letter case; "Duplicate module "%s"." for a second one.
    void AddModule(const std::string& name, std::vector<std::string> required);

    // Depth first, in the listed order of each module's requirements. "Module "%s" not
    // found." for an unknown name; "Module "%s" not found (it is required by "%s")." and
    // "Circular dependency between modules "%s" and "%s"." for what the requirements lead to.
    std::vector<std::string> GetLoadOrder(const std::string& name) const;

    int Count() const { return static_cast<int>(modules_.size()); }
    // The name as added, in the order added.
    const std::string& Names(int index) const;

private:
    struct TModule {
        std::string Name;
        std::vector<std::string> Required;
    };
    struct TVisit;

    int IndexOf(const std::string& name) const;  // -1 when absent
    void Visit(int index, TVisit& visit) const;

    std::vector<TModule> modules_;
    std::unordered_map<std::string, int> index_;  // upper-case name -> position
};
