/*
 * Stores script variables as a name plus one typed value, keeps them in an owning, observed list,
 * and finds script engines through the class registry. The type decides which of a variable's
 * three value fields counts: the setters keep the other two empty or zero, and saving writes just
 * the one that counts. A change of a variable is passed on by its list as a change of the list.
 * Loading goes through the same setters and Add, inside a modify block that joins their
 * notifications.
 */
#include "mod/oxelBase/ScriptVars.h"

#include "tech/bag/Bag.h"
#include "tech/ClassReg/ClassRegistry.h"
#include "tech/core/NumUtils.h"

namespace {

constexpr uint16_t kVarFormat = 1;
constexpr uint16_t kVarListFormat = 1;

[[noreturn]] void RaiseUnknownType(int type)
{
    throw Exception(Format("Unknown variable type %d.", type));
}

}  // namespace

// ---- ToxVar

void ToxVar::CheckType() const
{
    // Relies on the enumerators running from 0 to vtReal without a gap. A type added after vtReal
    // needs this bound moved, and a case in each switch below.
    if (type_ > vtReal)
        RaiseUnknownType(type_);
}

void ToxVar::SetName(const std::string& name)
{
    if (name == name_)
        return;
    name_ = name;
    Changed();
}

void ToxVar::SetStringValue(const std::string& value)
{
    type_ = vtString;
    stringValue_ = value;
    int64Value_ = 0;
    doubleValue_ = 0.0;
    Changed();
}

void ToxVar::SetInt64Value(int64_t value)
{
    type_ = vtInteger;
    stringValue_.clear();
    int64Value_ = value;
    doubleValue_ = 0.0;
    Changed();
}

void ToxVar::SetDoubleValue(double value)
{
    type_ = vtReal;
    stringValue_.clear();
    int64Value_ = 0;
    doubleValue_ = value;
    Changed();
}

std::string ToxVar::GetValueText() const
{
    CheckType();
    switch (type_) {
    case vtString:
        return stringValue_;
    case vtInteger:
        return std::to_string(int64Value_);
    case vtReal:
        return ConvertFloatToString(doubleValue_, 3, ',');
    }
    // The switch returns for every known type; ending in a [[noreturn]] call means no made-up
    // result is needed here.
    RaiseUnknownType(type_);
}

std::unique_ptr<ToxVar> ToxVar::Clone() const
{
    return CloneStorable(*this);
}

void ToxVar::SaveData(TBagWriter& writer) const
{
    // Checked before the first write, so an unknown type puts nothing into the bag.
    CheckType();
    writer.WriteFormat(kVarFormat);
    writer.WriteString(name_, "Name");
    // The type precedes the value because LoadData needs it to choose which read comes next.
    writer.WriteByte(type_, "VarType");
    switch (type_) {
    case vtString:
        writer.WriteString(stringValue_, "StringValue");
        break;
    case vtInteger:
        writer.WriteInt64(int64Value_, "Int64Value");
        break;
    case vtReal:
        writer.WriteDouble(doubleValue_, "DoubleValue");
        break;
    }
}

void ToxVar::LoadData(TBagReader& reader)
{
    TModifyBlock block(*this);
    CheckFormat(reader.ReadFormat() <= kVarFormat);
    SetName(reader.ReadString());
    // Kept as a plain byte until the switch has recognised it, so type_ never receives an unknown
    // value from a bag.
    const uint8_t type = reader.ReadByte();
    switch (type) {
    case vtString:
        SetStringValue(reader.ReadString());
        break;
    case vtInteger:
        SetInt64Value(reader.ReadInt64());
        break;
    case vtReal:
        SetDoubleValue(reader.ReadDouble());
        break;
    default:
        RaiseUnknownType(type);
    }
}

// ---- ToxVarList

ToxVarList::~ToxVarList()
{
    // The variables outlive this body by a moment, so they must stop referring to the list first.
    for (const auto& var : vars_)
        var->RemoveObserver(*this);
}

void ToxVarList::OnNotify(TObject& /*root*/)
{
    Changed();
}

void ToxVarList::CheckIndex(int index) const
{
    if (index < 0 || index >= GetVarCount())
        throw Exception(Format("Bad variable index %d (count = %d).", index, GetVarCount()));
}

ToxVar& ToxVarList::Add(std::unique_ptr<ToxVar> var)
{
    OX_ASSERT(var != nullptr);
    // Taken before the move, which leaves var null.
    ToxVar& added = *var;
    vars_.push_back(std::move(var));
    added.AddObserver(*this);
    Changed();
    return added;
}

void ToxVarList::Clear()
{
    if (vars_.empty())
        return;
    for (const auto& var : vars_)
        var->RemoveObserver(*this);
    vars_.clear();
    Changed();
}

ToxVar& ToxVarList::GetVars(int index)
{
    CheckIndex(index);
    return *vars_[static_cast<size_t>(index)];
}

const ToxVar& ToxVarList::GetVars(int index) const
{
    CheckIndex(index);
    return *vars_[static_cast<size_t>(index)];
}

void ToxVarList::SaveData(TBagWriter& writer) const
{
    writer.WriteFormat(kVarListFormat);
    writer.WriteInteger(GetVarCount(), "VarCount");
    for (size_t i = 0; i < vars_.size(); ++i)
        writer.WriteStorable(*vars_[i], Format("Vars[%zu]", i));
}

void ToxVarList::LoadData(TBagReader& reader)
{
    TModifyBlock block(*this);
    Clear();
    CheckFormat(reader.ReadFormat() <= kVarListFormat);
    const int32_t count = reader.ReadInteger();
    if (count < 0)
        throw EReadError(Format("Invalid variable count: %d.", count));
    for (int32_t i = 0; i < count; ++i) {
        // Each variable is loaded completely before it joins the list, so a half-read one is never
        // added.
        auto var = std::make_unique<ToxVar>();
        reader.ReadStorable(*var);
        Add(std::move(var));
    }
    // Needed when an empty list loads zero variables: neither Clear nor Add notifies then.
    Changed();
}

// ---- ToxScriptVM

const TMetaClass& ToxScriptVM::FindClass(std::string_view name)
{
    // StaticClass() is the base that the found class must descend from. The module with the engine
    // must have registered it before this call.
    return ClassRegistry().QueryClass(name, StaticClass());
}

std::unique_ptr<ToxScriptVM> ToxScriptVM::CreateEngine(std::string_view name)
{
    return ClassRegistry().CreateObject<ToxScriptVM>(name);
}
