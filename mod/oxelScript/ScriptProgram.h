#pragma once
// The compiled form of a script: register code for a three-bank machine (scalars, strings,
// composites), the routines' frame layouts, the run-time shapes of arrays and records, the
// constant pool and the global variables in declaration order. A program is immutable once
// compiled; each run makes its own registers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mod/oxelScript/ScriptValues.h"

namespace oxscript {

// Register operands: the index of a register in the current frame, or with kGlobal of a
// global register (global variables and constants). A string or composite operand with
// kIndirect names a local scalar register holding a pointer to the value (an array element
// or record field reached a moment before).
inline constexpr uint32_t kGlobal = 0x80000000u;
inline constexpr uint32_t kIndirect = 0x40000000u;
inline constexpr uint32_t kIndexMask = 0x3FFFFFFFu;

enum class TBank : uint8_t { Scalar, String, Composite };

enum TOp : uint8_t {
    // moves: a <- b
    opMov,
    opMovT,
    opMovC,
    opSwapT,
    opSwapC,
    opInitC,  // a <- a fresh value of shape x
    // integers, wrapped to the width of the operation: a <- b op c
    opAdd32,
    opSub32,
    opMul32,
    opDiv32,
    opMod32,
    opShl32,
    opShr32,
    opNeg32,
    opAddU32,
    opSubU32,
    opMulU32,
    opShlU32,
    opShrU32,
    opNotU32,
    opAdd64,
    opSub64,
    opMul64,
    opDiv64,
    opMod64,
    opShl64,
    opShr64,
    opNeg64,
    opAnd,
    opOr,
    opXor,
    opNot,
    opAbs,
    opMin,
    opMax,
    opCvt,       // a <- b wrapped to the integer kind x
    opChrCheck,  // a <- b, refused unless a character code
    // reals
    opI2F,
    opAddF,
    opSubF,
    opMulF,
    opDivF,
    opNegF,
    opAbsF,
    opMinF,
    opMaxF,
    opSingle,  // a <- b rounded to single precision
    // comparisons: a <- 0 or 1
    opEq,
    opNe,
    opLt,
    opLe,
    opGt,
    opGe,
    opEqF,
    opNeF,
    opLtF,
    opLeF,
    opGtF,
    opGeF,
    opEqS,
    opNeS,
    opLtS,
    opLeS,
    opGtS,
    opGeS,
    opNotB,
    // jumps to c
    opJmp,
    opJf,     // when b is 0
    opJt,     // when b is not 0
    opForUp,  // skip the loop (to c) when a > b
    opForDown,
    opLoopUp,  // when a < b: a <- a + 1 and go to c
    opLoopDown,
    // strings
    opCat,        // a <- b + c
    opCatChar,    // a <- b + the character c
    opCharToStr,  // a <- the character b
    opLenS,       // a <- Length(b)
    opCharAt,     // a <- b[c]
    opSetChar,    // a[b] <- c
    opSetLenS,    // SetLength(a, b)
    opDelete,     // Delete(a, b, c)
    opInsert,     // Insert(b, a, c)
    // composites; x is the shape of the container
    opElS,  // a <- b[c]
    opElT,
    opElC,
    opElTRef,  // a <- address of b[c]
    opElCRef,
    opStElS,  // a[b] <- c
    opStElT,
    opStElC,
    opFlS,  // a <- field c of b
    opFlT,
    opFlC,
    opFlTRef,
    opFlCRef,
    opStFlS,  // field b of a <- c
    opStFlT,
    opStFlC,
    opLenC,     // a <- Length(b)
    opSetLenC,  // SetLength(a, b)
    // routines
    opCall,  // routine a; frame bases b (scalars), c (strings), x (composites)
    opRet,
    opSys,  // system routine a; argument bases b (scalars), c (strings)
    opHalt,
    opCount
};

struct TInstr {
    uint8_t Op = 0;
    uint8_t Step = 0;  // 1 when the instruction starts a statement or closes a loop
    uint16_t X = 0;
    uint32_t A = 0;
    uint32_t B = 0;
    uint32_t C = 0;
};

// Integer kinds, in the order the wrap operation uses them.
enum class TIntKind : uint8_t { Byte, ShortInt, Word, SmallInt, Cardinal, Integer, Int64 };

// Run-time shape of an array or record.
struct TShape {
    enum TKind : uint8_t { StaticArray, DynamicArray, Record } Kind = StaticArray;
    TBank ElementBank = TBank::Scalar;  // arrays
    int32_t ElementShape = -1;          // arrays of composites
    int64_t Low = 0;                    // static arrays
    int64_t Length = 0;
    // Records: the number of fields in each bank and the shapes of the composite fields.
    uint32_t FieldCount[3] = {0, 0, 0};
    std::vector<int32_t> CompositeFields;
};

struct TRoutine {
    std::string Name;
    uint32_t Entry = 0;
    // Frame sizes per bank, and where the locals start (after the result and parameters).
    uint32_t FrameSize[3] = {0, 0, 0};
    uint32_t FirstLocal[3] = {0, 0, 0};
    // The result's slot when it has one: its bank, and its shape for a composite.
    bool HasResult = false;
    TBank ResultBank = TBank::Scalar;
    int32_t ResultShape = -1;
    // Shapes of the composite locals, from FirstLocal[Composite] on.
    std::vector<int32_t> CompositeLocals;
};

// What a global variable is exported as after a run; Skip for arrays and records.
enum class TExportKind : uint8_t { Skip, Integer, Boolean, Real, String, Char };

struct TGlobalVar {
    std::string Name;
    TExportKind Export = TExportKind::Skip;
    TBank Bank = TBank::Scalar;
    uint32_t Index = 0;
    int32_t Shape = -1;  // composites
};

struct TSourcePos {
    uint32_t Line = 0;
    uint32_t Col = 0;
};

struct TScriptProgram {
    std::vector<TInstr> Code;
    std::vector<TSourcePos> Positions;  // one per instruction
    std::vector<TRoutine> Routines;     // 0 is the main block
    std::vector<TShape> Shapes;
    std::vector<TGlobalVar> Globals;  // the script's variables, in declaration order
    // Global registers per bank: variables and constants; constants are set at every start.
    uint32_t GlobalCount[3] = {0, 0, 0};
    std::vector<std::pair<uint32_t, int64_t>> ScalarConstants;
    std::vector<std::pair<uint32_t, TScriptString>> StringConstants;
};

// Builds a composite of the given shape: static arrays and records with their elements,
// dynamic arrays empty.
void InitComposite(TComposite& value, int32_t shape, const TScriptProgram& program);

}  // namespace oxscript
