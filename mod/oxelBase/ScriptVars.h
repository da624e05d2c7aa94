#pragma once
// Script variables and the abstract script engine. A script modifier runs its script in the
// engine registered under a known name and writes the values of the script's global variables
// into the question; the variables it used are kept, as values, in an alterant. The engine
// itself lives in a module of its own, found through the class registry, so this layer never
// links it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tech/bag/BagProcessor.h"
#include "tech/bag/Versioned.h"

// One global variable of a script run: a name and a string, integer or real value.
class ToxVar : public TVersionedObjectEx, public IStorable {
    OX_CLASS(ToxVar, TVersionedObjectEx);

public:
    enum TVarType : uint8_t { vtString = 0, vtInteger = 1, vtReal = 2 };

    ToxVar() = default;

    void SaveData(TBagWriter& writer) const override;
    // Loads in a modify block; an unknown type raises "Unknown variable type %d.".
    void LoadData(TBagReader& reader) override;

    const std::string& GetName() const { return name_; }
    void SetName(const std::string& name);  // notifies on change
    TVarType GetVarType() const { return type_; }
    const std::string& GetStringValue() const { return stringValue_; }
    int64_t GetInt64Value() const { return int64Value_; }
    double GetDoubleValue() const { return doubleValue_; }
    // Each sets the type and the value, clears the other two values and notifies.
    void SetStringValue(const std::string& value);
    void SetInt64Value(int64_t value);
    void SetDoubleValue(double value);

    // The value as it goes into a question: a string as it is, an integer in decimal, a real
    // with up to 3 decimals and the decimal comma (2.5 gives "2,5", 3.0 gives "3").
    std::string GetValueText() const;

    std::unique_ptr<ToxVar> Clone() const;

private:
    void CheckType() const;

    std::string name_;
    TVarType type_ = vtString;
    std::string stringValue_;
    int64_t int64Value_ = 0;
    double doubleValue_ = 0.0;
};

// An ordered list that owns its variables and observes them.
class ToxVarList : public TVersionedObjectEx, public IStorable, private IOnNotify {
    OX_CLASS(ToxVarList, TVersionedObjectEx);

public:
    ToxVarList() = default;
    ~ToxVarList() override;
    ToxVarList(const ToxVarList&) = delete;
    ToxVarList& operator=(const ToxVarList&) = delete;

    void SaveData(TBagWriter& writer) const override;
    // Empties the list and reads it in one modify block; notifies once.
    void LoadData(TBagReader& reader) override;

    // Takes ownership and notifies.
    ToxVar& Add(std::unique_ptr<ToxVar> var);
    void Clear();  // notifies only when the list was not empty
    int GetVarCount() const { return static_cast<int>(vars_.size()); }
    // "Bad variable index %d (count = %d)." for an index out of range.
    ToxVar& GetVars(int index);
    const ToxVar& GetVars(int index) const;

private:
    void OnNotify(TObject& root) override;
    void CheckIndex(int index) const;

    std::vector<std::unique_ptr<ToxVar>> vars_;
};

// What an engine's compiler makes of a script; an engine runs only its own kind.
class ToxCompiledScript : public TObject {
    OX_CLASS(ToxCompiledScript, TObject);

public:
    ToxCompiledScript() = default;
    ~ToxCompiledScript() override = default;
    ToxCompiledScript(const ToxCompiledScript&) = delete;
    ToxCompiledScript& operator=(const ToxCompiledScript&) = delete;
};

// The abstract script engine. Engines are registered classes; they hold no state, so one
// compiled script may run many times, also on several threads at once.
class ToxScriptVM : public TObject {
    OX_CLASS(ToxScriptVM, TObject);

public:
    ToxScriptVM() = default;

    // A new compiled script (the caller owns it); a script that does not compile raises.
    virtual std::unique_ptr<ToxCompiledScript>
    Compile(const std::vector<std::string>& script) const = 0;
    // Runs the compiled script with fresh globals; vars is emptied, then receives one variable
    // per global variable of a supported type, in declaration order.
    virtual void Execute(const ToxCompiledScript& compiled, ToxVarList& vars) const = 0;

    // The class registered under name, refused unless it is an engine.
    static const TMetaClass& FindClass(std::string_view name);
    // A new engine of the class registered under name.
    static std::unique_ptr<ToxScriptVM> CreateEngine(std::string_view name);
};

// The registry name of the engine that script modifiers use.
inline constexpr char kPascalScriptVMName[] = "oxPascalScriptVM";
