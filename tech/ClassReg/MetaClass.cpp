/*
 * Answers ancestry questions by walking from a class along its parent pointers up to TObject,
 * whose null parent ends the walk. CastClass turns a failed walk into an error.
 */
#include "tech/ClassReg/MetaClass.h"

#include "tech/core/Exceptions.h"

TMetaClass::TMetaClass(const char* className, const TMetaClass* parent, const std::type_info& type,
                       TFactory factory)
    : name_(className), parent_(parent), type_(&type), factory_(factory)
{}

bool TMetaClass::SameClass(const TMetaClass& other) const
{
    // Two libraries can each hold their own TMetaClass for one class, so different addresses do
    // not prove different classes.
    return this == &other || *type_ == *other.type_;
}

bool TMetaClass::InheritsFrom(const TMetaClass& ancestor) const
{
    for (const TMetaClass* c = this; c; c = c->parent_)
        if (c->SameClass(ancestor))
            return true;
    return false;
}

std::unique_ptr<TObject> TMetaClass::CreateInstance() const
{
    // Callers must check CanCreate first.
    OX_ASSERT(factory_ != nullptr);
    return factory_();
}

std::string NiceClassName(const TMetaClass& cls)
{
    return NiceClassName(cls.ClassName());
}

const TMetaClass& TObject::StaticClass()
{
    static const TMetaClass cls("TObject", nullptr, typeid(TObject), nullptr);
    return cls;
}

const TMetaClass& CastClass(const TMetaClass& c, const TMetaClass& cls)
{
    if (!c.InheritsFrom(cls))
        RaiseClassCastError(c.ClassName(), cls.ClassName());
    return c;
}
