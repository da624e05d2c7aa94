#pragma once
// Inside the compiler: one pass over the tokens that checks types and emits register code.
// Expressions are described by TExp until their value is needed: a constant, a register, an
// instruction whose destination is still open, or a place (an element, field or character
// reached from a variable through indexes already evaluated into registers).

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mod/oxelScript/ScriptLexer.h"
#include "mod/oxelScript/ScriptProgram.h"

namespace oxscript {

// Limits on the shape of a script, well above what an author writes.
inline constexpr int kMaxNesting = 200;   // statements, expressions and types inside each other
inline constexpr int kMaxTypeDepth = 32;  // arrays and records inside each other
inline constexpr int64_t kMaxStaticCells = 1 << 20;    // elements of one array or record type
inline constexpr int64_t kMaxConstantChars = 1 << 20;  // characters of all folded strings
inline constexpr uint32_t kMaxRegisters = 60000;       // per bank and routine, and of globals

enum class TTypeKind : uint8_t {
    Integer,
    Real,
    Boolean,
    Char,
    String,
    StaticArray,
    DynamicArray,
    Record
};

struct TType;

struct TField {
    std::string Name;
    const TType* Type = nullptr;
    uint32_t Index = 0;  // within the fields of its bank
};

struct TType {
    TTypeKind Kind = TTypeKind::Integer;
    TIntKind Int = TIntKind::Integer;
    bool Single = false;
    std::string Name;
    const TType* Element = nullptr;    // arrays
    const TType* IndexType = nullptr;  // static arrays
    int64_t Low = 0;
    int64_t High = -1;
    std::vector<TField> Fields;  // records
    std::unordered_map<std::string, size_t> FieldIndex;
    int32_t Shape = -1;  // arrays and records
    int Depth = 0;
    int64_t Cells = 1;
};

struct TConstValue {
    int64_t I = 0;  // integers, Booleans, characters
    double F = 0.0;
    // Shared: constants are copied often. Changed in place only while not shared.
    std::shared_ptr<std::u32string> S;
};

struct TStep {
    enum TKind : uint8_t { Index, Field, Char } Kind = Index;
    uint32_t Operand = 0;  // the index's scalar register, or the field's index
    const TType* Container = nullptr;
    const TType* Result = nullptr;  // the type reached
    TSourcePos Pos;                 // where run-time errors of this step are reported
};

struct TExp {
    enum TKind : uint8_t { Void, Const, InReg, Reloc, Place } Kind = Void;
    const TType* Type = nullptr;
    TConstValue K;
    uint32_t Reg = 0;                 // InReg: the register; Place: the register of the root
    bool Var = false;                 // InReg and Place: a variable, so assignable
    size_t Pc = 0;                    // Reloc: the instruction whose A is the destination
    const TType* RootType = nullptr;  // Place
    std::vector<TStep> Steps;         // Place
    bool Call = false;                // made by calling a routine
};

struct TParamInfo {
    std::string Name;
    const TType* Type = nullptr;
    bool IsVar = false;
};

struct TRoutineInfo {
    std::string Name;
    std::vector<TParamInfo> Params;
    const TType* Result = nullptr;
    uint32_t Index = 0;
};

enum class TSymKind : uint8_t { Const, Type, Var, Routine, System };

// Routines the compiler expands itself; the table routines follow from sysTable on.
enum TSpecial : int {
    sysLength,
    sysSetLength,
    sysDelete,
    sysInsert,
    sysInc,
    sysDec,
    sysLow,
    sysHigh,
    sysOrd,
    sysChr,
    sysOdd,
    sysAbs,
    sysSqr,
    sysMin,
    sysMax,
    sysPi,
    sysExit,
    sysBreak,
    sysContinue,
    sysTable = 100,
};

struct TSymbol {
    TSymKind Kind = TSymKind::Var;
    std::string Name;
    const TType* Type = nullptr;  // Const, Type, Var
    TConstValue Value;            // Const
    uint32_t Reg = 0;             // Var
    uint32_t Routine = 0;         // Routine
    int System = 0;               // System
};

class TScriptCompiler {
public:
    explicit TScriptCompiler(std::string_view source);
    std::unique_ptr<TScriptProgram> Compile();

private:
    // ---- tokens and errors (ScriptCompiler.cpp)
    [[noreturn]] void Fail(const std::string& text) const;
    [[noreturn]] void FailAt(TSourcePos pos, const std::string& text) const;
    [[noreturn]] void FailExpected(const std::string& what) const;
    void Expect(TTok kind);
    bool Accept(TTok kind);
    // The identifier as written; key receives its upper-case form.
    std::string ExpectIdent(std::string& key);

    class TNesting {
    public:
        explicit TNesting(TScriptCompiler& compiler);
        ~TNesting() { --compiler_.depth_; }
        TNesting(const TNesting&) = delete;
        TNesting& operator=(const TNesting&) = delete;

    private:
        TScriptCompiler& compiler_;
    };

    // ---- declarations (ScriptCompiler.cpp)
    void DeclareSystem();
    void ParseProgram();
    void ParseUses();
    void ParseDeclarations(bool global);
    void ParseConstSection();
    void ParseTypeSection();
    void ParseVarSection(bool global);
    void ParseRoutine(bool isFunction);
    void ParseParams(TRoutineInfo& info);
    const TType* ParseType();
    const TType* ParseArrayType();
    const TType* ParseRecordType();
    const TType* ParseTypeName();
    TConstValue ParseConstant(const TType*& type);
    void FinishComposite(TType& type);

    // ---- symbols and types
    const TSymbol* Lookup(const std::string& key) const;
    void Declare(const std::string& key, TSymbol symbol, TSourcePos pos);
    TType& NewType(TTypeKind kind, std::string name);
    const TType* IntType(TIntKind kind) const;

    // ---- code and registers (ScriptCodegen.cpp)
    size_t Emit(TOp op, uint32_t a, uint32_t b, uint32_t c, uint16_t x = 0);
    size_t Pc() const { return prog_->Code.size(); }
    void PatchJump(size_t at, size_t target) { prog_->Code[at].C = static_cast<uint32_t>(target); }
    void PatchHere(const std::vector<size_t>& jumps);
    uint32_t AllocReg(TBank bank);
    void FreeReg(TBank bank, uint32_t reg);
    bool IsTemp(TBank bank, uint32_t reg) const;
    uint32_t AllocGlobal(TBank bank);
    uint32_t ConstReg(const TExp& e);
    void SaveRegs(uint32_t saved[3]) const;
    void RestoreRegs(const uint32_t saved[3]);

    // ---- expressions (ScriptExpressions.cpp)
    TExp ParseExpression();
    TExp ParseSimpleExpression();
    TExp ParseTerm();
    TExp ParseFactor();
    TExp ParseDesignator(bool forAssignment);
    TExp ParseSelectors(TExp e);
    TExp ParseBinary(TTok op, TExp left, TSourcePos pos);
    TExp ParseShortCircuit(TTok op, TExp left, TSourcePos pos);
    TExp Arithmetic(TTok op, TExp left, TExp right, TSourcePos pos);
    TExp Compare(TTok op, TExp left, TExp right, TSourcePos pos);
    TExp Unary(TTok op, TExp operand, TSourcePos pos);
    TExp MakeConst(const TType* type, int64_t i);
    TExp MakeRealConst(double f, TSourcePos pos);
    TExp MakeStringConst(std::u32string s, TSourcePos pos);
    TExp MakeReloc(const TType* type, TOp op, uint32_t b, uint32_t c, uint16_t x = 0);
    TExp TypeCheckConst(TExp e);

    // Discharging: registers, coercion and places.
    uint32_t ToAnyReg(TExp& e);
    uint32_t ToNewTemp(TExp& e);
    void ToReg(TExp& e, uint32_t target);
    void FreeExp(const TExp& e);
    void Coerce(TExp& e, const TType* to, TSourcePos pos);
    void ToReal(TExp& e);
    void ToStringValue(TExp& e);
    // The container operand of the last step, emitting the chain of references to it; ptr
    // receives the pointer register used (0 when none).
    uint32_t PlaceContainer(const TExp& e, uint32_t& ptr);
    void LoadPlace(TExp& e, const uint32_t* target, bool keep);
    void StorePlace(TExp& e, uint32_t source, bool keep);
    void AssignTo(TExp& target, TExp& value, TSourcePos pos);
    void RequireVariable(const TExp& e, TSourcePos pos) const;
    // A string place as one string operand (a pointer register for elements); *ptr receives
    // the pointer register when one was taken.
    uint32_t StringOperand(TExp& e, uint32_t& ptr);
    uint32_t CompositeOperand(TExp& e, uint32_t& ptr);

    // ---- calls (ScriptCalls.cpp)
    TExp CallRoutine(const TRoutineInfo& routine, TSourcePos pos);
    TExp CallSystemTable(int index, TSourcePos pos);
    TExp CallSpecial(int id, TSourcePos pos);
    std::vector<TExp> ParseArguments(size_t min, size_t max, TSourcePos pos);
    TExp LowHigh(bool high, TSourcePos pos);
    TExp IncDec(bool inc, TSourcePos pos);
    const TType* SignatureType(char code) const;

    // ---- statements (ScriptStatements.cpp)
    void ParseStatement();
    void ParseCompound();
    void ParseStatementList(TTok end);
    void ParseIf();
    void ParseCase();
    void ParseFor();
    void ParseWhile();
    void ParseRepeat();
    void ParseSimpleStatement();
    void JumpIfFalse(TExp cond, std::vector<size_t>& jumps, TSourcePos pos);

    // ---- state
    TScriptLexer lex_;
    std::unique_ptr<TScriptProgram> prog_;
    int depth_ = 0;
    TSourcePos emitPos_;

    std::vector<std::unique_ptr<TType>> types_;
    const TType* tBoolean_ = nullptr;
    const TType* tChar_ = nullptr;
    const TType* tString_ = nullptr;
    const TType* tDouble_ = nullptr;
    const TType* tSingle_ = nullptr;
    const TType* tInts_[7] = {};

    std::unordered_map<std::string, TSymbol> system_;
    std::unordered_map<std::string, TSymbol> globals_;
    std::unordered_map<std::string, TSymbol> locals_;
    bool inRoutine_ = false;

    std::vector<std::unique_ptr<TRoutineInfo>> routines_;
    const TRoutineInfo* current_ = nullptr;
    uint32_t resultReg_ = 0;

    uint32_t free_[3] = {0, 0, 0};
    uint32_t max_[3] = {0, 0, 0};
    uint32_t localsEnd_[3] = {0, 0, 0};

    std::unordered_map<int64_t, uint32_t> scalarPool_;
    std::unordered_map<const std::u32string*, uint32_t> stringPool_;
    std::vector<std::shared_ptr<std::u32string>> pooledStrings_;  // keeps the keys alive
    int64_t constantChars_ = 0;

    struct TLoop {
        std::vector<size_t> Breaks;
        std::vector<size_t> Continues;
    };
    std::vector<TLoop> loops_;
    std::vector<size_t> exits_;
};

TBank BankOf(const TType* type);
bool IsInteger(const TType* t);
bool IsReal(const TType* t);
bool IsNumeric(const TType* t);
bool IsOrdinal(const TType* t);
bool IsStringLike(const TType* t);  // String or Char
// Same type for var parameters and composite assignment.
bool SameType(const TType* a, const TType* b);
std::string TypeName(const TType* t);

}  // namespace oxscript
