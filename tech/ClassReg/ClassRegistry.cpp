/*
 * Keeps the registered classes in a growing list and finds them through an index from lower-cased
 * name to list position. A class either arrives with a descriptor loaded from its module's
 * resources or is attached to a descriptor registered before it. A descriptor still without its
 * class gets it from its provider when QueryClass asks. Items are neither removed nor moved in
 * memory, so positions, pointers and references handed out stay valid after the lock is released.
 * CreateObject goes through QueryClass and may therefore call a provider, while the descriptor
 * lookups only read.
 */
#include "tech/ClassReg/ClassRegistry.h"

#include "tech/core/Utf8.h"

namespace {

// Drops the leading T but, unlike NiceClassName, does not raise for other names, so it suits
// lookups and error messages: TFoo gives Foo, Widget stays Widget.
std::string NameOf(const TMetaClass& cls)
{
    const std::string& n = cls.ClassName();
    return !n.empty() && (n[0] == 'T' || n[0] == 't') ? n.substr(1) : n;
}

}  // namespace

// Takes no lock itself; the caller must hold lock_.
TClassRegistryItem* TClassRegistry::Find(std::string_view name) const
{
    const auto it = index_.find(AnsiLowerCase(name));
    return it == index_.end() ? nullptr : items_[it->second].get();
}

void TClassRegistry::RegisterClass(const TMetaClass& cls, const TModuleResources& module)
{
    const std::string name = NiceClassName(cls);
    std::lock_guard guard(lock_);
    if (TClassRegistryItem* item = Find(name)) {
        if (item->Class)
            throw Exception(Format("Class \"%s\" already registered.", name.c_str()));
        item->Class = &cls;  // the descriptor registered earlier is kept
        return;
    }
    // The descriptor is loaded before the index is touched, so a missing resource raises with the
    // registry unchanged.
    auto item = std::make_unique<TClassRegistryItem>();
    item->Descriptor = LoadClassDescriptor(name, module);
    item->Class = &cls;
    // The current size is the position the push below gives the item: with three items registered,
    // the new one gets 3. If the push throws, the entry is taken out again, or it would point past
    // the end of the list.
    index_.emplace(AnsiLowerCase(name), items_.size());
    try {
        items_.push_back(std::move(item));
    } catch (...) {
        index_.erase(AnsiLowerCase(name));
        throw;
    }
}

void TClassRegistry::RegisterClasses(std::initializer_list<const TMetaClass*> classes,
                                     const TModuleResources& module)
{
    // The lock is taken per class, so when one raises, those before it stay registered.
    for (const TMetaClass* cls : classes)
        RegisterClass(*cls, module);
}

void TClassRegistry::RegisterDescriptor(std::unique_ptr<TClassDescriptor> descriptor,
                                        TClassProvider* provider)
{
    OX_ASSERT(descriptor != nullptr);
    std::lock_guard guard(lock_);
    // The key is taken while descriptor still owns the object; the move below leaves it null.
    const std::string key = AnsiLowerCase(descriptor->Name());
    if (index_.count(key))
        throw Exception(Format("Class \"%s\" is already defined.", descriptor->Name().c_str()));
    auto item = std::make_unique<TClassRegistryItem>();
    item->Descriptor = std::move(descriptor);
    item->Provider = provider;
    index_.emplace(key, items_.size());
    try {
        items_.push_back(std::move(item));
    } catch (...) {
        index_.erase(key);
        throw;
    }
}

int TClassRegistry::IndexOf(std::string_view name) const
{
    std::lock_guard guard(lock_);
    const auto it = index_.find(AnsiLowerCase(name));
    return it == index_.end() ? -1 : static_cast<int>(it->second);
}

int TClassRegistry::GetCount() const
{
    std::lock_guard guard(lock_);
    return static_cast<int>(items_.size());
}

const TClassDescriptor& TClassRegistry::GetDescriptors(int index) const
{
    std::lock_guard guard(lock_);
    OX_ASSERT(index >= 0 && index < static_cast<int>(items_.size()));
    return *items_[static_cast<size_t>(index)]->Descriptor;
}

const TClassDescriptor* TClassRegistry::GetClass(std::string_view name) const
{
    std::lock_guard guard(lock_);
    const TClassRegistryItem* item = Find(name);
    return item ? item->Descriptor.get() : nullptr;
}

const TClassDescriptor& TClassRegistry::GetDescriptor(std::string_view name) const
{
    const TClassDescriptor* d = GetClass(name);
    if (!d)
        throw Exception(
            Format("Class \"%.*s\" not found.", static_cast<int>(name.size()), name.data()));
    return *d;
}

const TClassDescriptor* TClassRegistry::FindClassDescriptor(const TMetaClass& cls) const
{
    std::lock_guard guard(lock_);
    // A matching name is not enough, since TFoo and Foo both give Foo, so the types are compared
    // too. A descriptor still waiting for its class yields null.
    const TClassRegistryItem* item = Find(NameOf(cls));
    return item && item->Class && item->Class->SameClass(cls) ? item->Descriptor.get() : nullptr;
}

const TClassDescriptor& TClassRegistry::GetClassDescriptor(const TMetaClass& cls) const
{
    const TClassDescriptor* d = FindClassDescriptor(cls);
    if (!d)
        throw Exception(Format("Class \"%s\" not found.", NameOf(cls).c_str()));
    return *d;
}

void TClassRegistry::GetClassesFromCategory(std::string_view categoryName,
                                            std::vector<const TClassDescriptor*>& list) const
{
    std::lock_guard guard(lock_);
    for (const auto& item : items_)
        if (item->Descriptor->IndexOfCategory(categoryName) >= 0)
            list.push_back(item->Descriptor.get());
}

const TMetaClass& TClassRegistry::QueryClass(std::string_view name)
{
    std::lock_guard guard(lock_);
    // This pointer survives registrations made during ProvideClass, because growing items_ moves
    // the owning pointers and not the items.
    TClassRegistryItem* item = Find(name);
    const int len = static_cast<int>(name.size());
    if (!item)
        throw Exception(Format("Can't find class \"%.*s\".", len, name.data()));
    if (item->Class)
        return *item->Class;
    if (!item->Provider)
        throw Exception(Format("No provider for class \"%.*s\".", len, name.data()));
    // The lock is re-entrant: the loaded module registers its classes on this thread.
    item->Provider->ProvideClass(*item->Descriptor);
    // RegisterClass sets the class on this same item, so a provider that returns without having
    // registered it ends here.
    if (!item->Class)
        throw Exception(Format("Can't load class \"%.*s\".", len, name.data()));
    return *item->Class;
}

const TMetaClass& TClassRegistry::QueryClass(std::string_view name, const TMetaClass& base)
{
    return CastClass(QueryClass(name), base);
}

std::unique_ptr<TObject> TClassRegistry::CreateObject(std::string_view name, const TMetaClass& base)
{
    const TMetaClass& cls = QueryClass(name, base);
    if (!cls.CanCreate())
        throw Exception(
            Format("Can't create an instance of abstract class \"%s\".", NameOf(cls).c_str()));
    return cls.CreateInstance();
}

TClassRegistry& ClassRegistry()
{
    // Built on the first call, so initialisation code can use it in any order; C++ guarantees that
    // concurrent first calls construct it once.
    static TClassRegistry registry;
    return registry;
}
