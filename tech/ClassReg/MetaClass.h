#pragma once
// Run-time class information: every class that is created by name or saved as a bag
// derives from TObject and names itself and its parent with OX_CLASS, so a class can be
// asked for its name, its ancestry and a new instance without constructing anything.

#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "tech/core/MiscUtils.h"

class TObject;

class TMetaClass {
public:
    using TFactory = std::unique_ptr<TObject> (*)();

    TMetaClass(const char* className, const TMetaClass* parent, const std::type_info& type,
               TFactory factory);
    TMetaClass(const TMetaClass&) = delete;
    TMetaClass& operator=(const TMetaClass&) = delete;

    const std::string& ClassName() const { return name_; }
    const TMetaClass* ClassParent() const { return parent_; }
    const std::type_info& TypeInfo() const { return *type_; }

    // The same class, compared by identity and, across libraries, by type.
    bool SameClass(const TMetaClass& other) const;
    // True for the class itself and for every class derived from ancestor.
    bool InheritsFrom(const TMetaClass& ancestor) const;

    // False for abstract classes and classes without a public default constructor.
    bool CanCreate() const { return factory_ != nullptr; }
    std::unique_ptr<TObject> CreateInstance() const;

private:
    std::string name_;
    const TMetaClass* parent_;
    const std::type_info* type_;
    TFactory factory_;
};

// The class's registry name: its name without the leading "T"; a name not beginning with
// "T" or "t" raises (NiceClassName of a name: tech/core/MiscUtils.h).
std::string NiceClassName(const TMetaClass& cls);

// The root of every class known to the class registry.
class TObject {
public:
    using ThisClass = TObject;

    TObject() = default;
    virtual ~TObject() = default;

    static const TMetaClass& StaticClass();
    virtual const TMetaClass& ClassType() const { return StaticClass(); }
    const std::string& ClassName() const { return ClassType().ClassName(); }
    bool InheritsFrom(const TMetaClass& ancestor) const
    {
        return ClassType().InheritsFrom(ancestor);
    }
    // False when a class in the chain lacks its OX_CLASS line (it would report its parent).
    bool HasOwnClassInfo() const { return typeid(*this) == ClassType().TypeInfo(); }

protected:
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
};

namespace ox_detail {
template <class T>
std::unique_ptr<TObject> CreateDefault()
{
    return std::make_unique<T>();
}
template <class T>
constexpr TMetaClass::TFactory FactoryOf()
{
    if constexpr (!std::is_abstract_v<T> && std::is_default_constructible_v<T>)
        return &CreateDefault<T>;
    else
        return nullptr;
}
}  // namespace ox_detail

// Place first in the body of every TObject descendant: OX_CLASS(TFoo, TBase);
// Leaves the following members private.
#define OX_CLASS(T, Base)                                                                          \
public:                                                                                            \
    using inherited = Base;                                                                        \
    using ThisClass = T;                                                                           \
    static const ::TMetaClass& StaticClass()                                                       \
    {                                                                                              \
        static_assert(std::is_base_of_v<Base, T>, #T " must derive from " #Base);                  \
        static const ::TMetaClass cls(#T, &Base::StaticClass(), typeid(T),                         \
                                      ::ox_detail::FactoryOf<T>());                                \
        return cls;                                                                                \
    }                                                                                              \
    const ::TMetaClass& ClassType() const override                                                 \
    {                                                                                              \
        return StaticClass();                                                                      \
    }                                                                                              \
                                                                                                   \
private:                                                                                           \
    static_assert(true, "the semicolon after OX_CLASS(...) ends this line")

// cls itself when c descends from cls; otherwise "Can't convert class "%s" to "%s".".
// (Objects are cast with CastObject of tech/core/MiscUtils.h.)
const TMetaClass& CastClass(const TMetaClass& c, const TMetaClass& cls);
