#pragma once
// The class registry: classes are registered under their name without the leading "T"
// with the descriptor compiled into their module, and are found, listed by category and
// created by name. A descriptor may also be registered alone, with a provider that loads
// its class on first use.

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tech/ClassReg/ClassDescriptor.h"
#include "tech/ClassReg/MetaClass.h"
#include "tech/ClassReg/ModuleResources.h"
#include "tech/core/Exceptions.h"
#include "tech/core/ProcessUtils.h"

// Makes the class of a registered descriptor available, in practice by loading the module
// whose initialisation registers it. Called with the registry's lock held.
class TClassProvider {
public:
    virtual ~TClassProvider() = default;
    virtual void ProvideClass(const TClassDescriptor& descriptor) = 0;
};

struct TClassRegistryItem {
    std::unique_ptr<TClassDescriptor> Descriptor;
    const TMetaClass* Class = nullptr;   // absent until the class is registered
    TClassProvider* Provider = nullptr;  // not owned
};

class TClassRegistry {
public:
    TClassRegistry() = default;
    TClassRegistry(const TClassRegistry&) = delete;
    TClassRegistry& operator=(const TClassRegistry&) = delete;

    // Registers cls under its registry name with the descriptor from module's resources;
    // attaches it to a descriptor registered earlier without a class.
    void RegisterClass(const TMetaClass& cls, const TModuleResources& module);
    void RegisterClasses(std::initializer_list<const TMetaClass*> classes,
                         const TModuleResources& module);
    // A descriptor without its class; provider (not owned, may be null) loads the class.
    void RegisterDescriptor(std::unique_ptr<TClassDescriptor> descriptor, TClassProvider* provider);

    bool ClassExists(std::string_view name) const { return IndexOf(name) >= 0; }
    int IndexOf(std::string_view name) const;
    int GetCount() const;
    const TClassDescriptor& GetDescriptors(int index) const;

    // The descriptor registered under name, or null; never loads anything.
    const TClassDescriptor* GetClass(std::string_view name) const;
    // The descriptor, or "Class "%s" not found.".
    const TClassDescriptor& GetDescriptor(std::string_view name) const;
    const TClassDescriptor* FindClassDescriptor(const TMetaClass& cls) const;
    const TClassDescriptor& GetClassDescriptor(const TMetaClass& cls) const;
    // Appends (without clearing) the descriptors having the category, in registration order.
    void GetClassesFromCategory(std::string_view categoryName,
                                std::vector<const TClassDescriptor*>& list) const;

    // The class registered under name, loaded through its provider when needed.
    const TMetaClass& QueryClass(std::string_view name);
    // The same, refused with "Can't convert class "%s" to "%s"." unless the class descends
    // from base.
    const TMetaClass& QueryClass(std::string_view name, const TMetaClass& base);
    // A new instance of the class registered under name, checked against base before
    // anything is constructed.
    std::unique_ptr<TObject> CreateObject(std::string_view name, const TMetaClass& base);
    template <class B>
    std::unique_ptr<B> CreateObject(std::string_view name);

private:
    TClassRegistryItem* Find(std::string_view name) const;

    mutable std::recursive_mutex lock_;
    std::vector<std::unique_ptr<TClassRegistryItem>> items_;
    std::unordered_map<std::string, size_t> index_;  // lower-cased name -> item
};

// The process-wide registry, created before any module registers classes.
TClassRegistry& ClassRegistry();

// Creates an instance of the class and hands it over as B (the class was checked).
template <class B>
std::unique_ptr<B> TClassRegistry::CreateObject(std::string_view name)
{
    std::unique_ptr<TObject> obj = CreateObject(name, B::StaticClass());
    B* typed = dynamic_cast<B*>(obj.get());
    OX_ASSERT(typed != nullptr);
    obj.release();
    return std::unique_ptr<B>(typed);
}

// Registers T with the process-wide registry, using the descriptors of module, when the init
// function of the library (or program) it is compiled into runs: static initialisation only
// records the step (tech/core/ProcessUtils.h).
template <class T>
class TClassRegistrar : public TModuleInitStep {
public:
    explicit TClassRegistrar(const TModuleResources& module)
        : TModuleInitStep([&module] { ClassRegistry().RegisterClass(T::StaticClass(), module); })
    {
        static_assert(std::is_same_v<typename T::ThisClass, T>,
                      "the class needs its own OX_CLASS line");
    }
};

// At namespace scope in the module's source: OX_REGISTER_CLASS(TFoo), with the descriptors
// compiled into the calling library or program.
#define OX_REGISTER_CLASS(T)                                                                       \
    static const ::TClassRegistrar<T> oxClassRegistrar_##T                                         \
    {                                                                                              \
        ::ThisModuleResources()                                                                    \
    }
