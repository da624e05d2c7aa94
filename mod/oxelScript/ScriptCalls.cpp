// Calls of the script's routines and of the system routines, and the routines the compiler
// expands itself.

#include <cmath>
#include <unordered_map>

#include "mod/oxelScript/ScriptArith.h"
#include "mod/oxelScript/ScriptCompilerImpl.h"
#include "mod/oxelScript/ScriptSystem.h"

namespace oxscript {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// Letters stand for types in the system routine signatures. An unlisted letter gives null, which
// CallSystemTable reads as "no result" in the first position; parameter letters must be listed
// ones, because their type is used unchecked.
const TType* TScriptCompiler::SignatureType(char code) const
{
    switch (code) {
    case 'I':
        return IntType(TIntKind::Integer);
    case 'L':
        return IntType(TIntKind::Int64);
    case 'F':
        return tDouble_;
    case 'S':
        return tString_;
    case 'C':
        return tChar_;
    default:
        return nullptr;
    }
}

// Arguments evaluated straight into the consecutive registers of the callee's frame: the
// result's register first, then the parameters, in each bank.
TExp TScriptCompiler::CallRoutine(const TRoutineInfo& routine, TSourcePos pos)
{
    const size_t count = routine.Params.size();
    const bool parens = Accept(TTok::LParen);
    // Parentheses may be left out when there are no parameters; with parameters, their absence is
    // reported at the call itself.
    if (!parens && count > 0)
        FailAt(pos, "Not enough actual parameters");
    bool anyVar = false;
    for (const TParamInfo& p : routine.Params)
        anyVar = anyVar || p.IsVar;

    // The first free register of each bank before the call. Everything taken for the call is
    // released back to these marks, and the result ends up in the first register above them.
    uint32_t saved[3];
    SaveRegs(saved);
    auto argumentSeparator = [&](size_t i) {
        if (i == 0)
            return;
        // Tested before Expect, so a list that ends early gets a message about parameters instead
        // of one about a missing comma.
        if (lex_.Kind() == TTok::RParen)
            Fail("Not enough actual parameters");
        Expect(TTok::Comma);
    };
    auto closeArguments = [&] {
        if (!parens)
            return;
        if (lex_.Kind() == TTok::Comma)
            Fail("Too many actual parameters");
        // Without parameters no argument has been parsed, so any token here other than the closing
        // parenthesis begins a surplus argument, as in F(1).
        if (count == 0 && lex_.Kind() != TTok::RParen)
            Fail("Too many actual parameters");
        Expect(TTok::RParen);
    };
    // For a procedure the bank is a placeholder; each use of it is guarded by routine.Result.
    const TBank resultBank = routine.Result ? BankOf(routine.Result) : TBank::Scalar;
    auto result = [&](const uint32_t base[3]) {
        TExp e;
        e.Call = true;
        if (!routine.Result)
            return e;
        e.Kind = TExp::InReg;
        e.Type = routine.Result;
        e.Reg = AllocReg(resultBank);
        // Holds only if the registers were restored to saved before this lambda is called, since
        // the callee leaves its result in the first register of its frame.
        OX_ASSERT(e.Reg == base[static_cast<int>(resultBank)]);
        return e;
    };

    // Without var parameters nothing has to be copied back, so arguments can be built directly in
    // the callee's frame. If the scalar mark is 10, a scalar result gets register 10 and two
    // scalar parameters get 11 and 12.
    if (!anyVar) {
        if (routine.Result)
            AllocReg(resultBank);
        std::vector<uint32_t> slots;
        for (const TParamInfo& p : routine.Params)
            slots.push_back(AllocReg(BankOf(p.Type)));
        uint32_t blockEnd[3];
        // Marks the end of the reserved slots. Temporaries and nested calls inside an argument
        // work above this mark, so they cannot overwrite slots already filled, and restoring to it
        // after each argument frees just those temporaries.
        SaveRegs(blockEnd);
        for (size_t i = 0; i < count; ++i) {
            argumentSeparator(i);
            const TSourcePos argPos = lex_.Pos();
            TExp arg = ParseExpression();
            Coerce(arg, routine.Params[i].Type, argPos);
            ToReg(arg, slots[i]);
            RestoreRegs(blockEnd);
        }
        closeArguments();
        // Set after the arguments, whose parsing may have changed it, so that the call instruction
        // is tied to the call's own position.
        emitPos_ = pos;
        Emit(opCall, routine.Index, saved[0], saved[1], static_cast<uint16_t>(saved[2]));
        RestoreRegs(saved);
        return result(saved);
    }

    // With var parameters: the arguments are evaluated first, places keep their indexes, and
    // the values go in and out of the callee's frame above all of them.
    std::vector<TExp> args;
    for (size_t i = 0; i < count; ++i) {
        argumentSeparator(i);
        const TSourcePos argPos = lex_.Pos();
        const TParamInfo& p = routine.Params[i];
        TExp arg;
        if (p.IsVar) {
            if (lex_.Kind() != TTok::Ident)
                FailAt(argPos, "Variable required");
            arg = ParseDesignator(false);
            // A var parameter needs somewhere to write back to, so a constant or a computed value
            // is refused even if it starts with an identifier.
            if (!((arg.Kind == TExp::InReg || arg.Kind == TExp::Place) && arg.Var))
                FailAt(argPos, "Variable required");
            // Values are moved in and out without conversion, so a merely compatible type is not
            // enough here, unlike for value parameters, which go through Coerce.
            if (!SameType(arg.Type, p.Type))
                FailAt(argPos, "Types of actual and formal var parameters must be identical");
        } else {
            arg = ParseExpression();
            Coerce(arg, p.Type, argPos);
            // Loads a pending or indexed value now, which keeps its evaluation in argument order
            // instead of delaying it until the slots are filled.
            if (arg.Kind == TExp::Reloc || arg.Kind == TExp::Place)
                ToAnyReg(arg);
        }
        args.push_back(std::move(arg));
    }
    closeArguments();
    emitPos_ = pos;

    // The frame starts above the registers that the arguments still hold, including the indexes of
    // places, because those are needed again after the call to store results.
    uint32_t base[3];
    SaveRegs(base);
    if (routine.Result)
        AllocReg(resultBank);
    std::vector<uint32_t> slots;
    for (const TParamInfo& p : routine.Params)
        slots.push_back(AllocReg(BankOf(p.Type)));

    // A local string or composite variable passed once moves in and out instead of being
    // copied; the moves come after every other argument has been read.
    std::vector<bool> moved(count, false);
    std::unordered_map<uint64_t, int> uses;  // (bank, register) of each variable argument
    // The key has the bank in the upper 32 bits and the register in the lower 32, as equal
    // register numbers in different banks are different variables. A place counts under the
    // variable it lies in, so passing both a record and a part of it counts as two uses.
    auto rootKey = [](const TExp& a) {
        const TType* root = a.Kind == TExp::Place ? a.RootType : a.Type;
        return static_cast<uint64_t>(BankOf(root)) << 32 | a.Reg;
    };
    for (const TExp& a : args)
        if (a.Kind == TExp::InReg || a.Kind == TExp::Place)
            ++uses[rootKey(a)];
    for (size_t i = 0; i < count; ++i) {
        const TExp& a = args[i];
        const TBank bank = BankOf(routine.Params[i].Type);
        // A global is not moved out, because the callee can also reach it by name. A variable
        // passed twice is not moved either: in P(s, s) the first swap would empty s of its value
        // before the second parameter could take it.
        moved[i] = routine.Params[i].IsVar && a.Kind == TExp::InReg && bank != TBank::Scalar &&
                   !(a.Reg & kGlobal) && uses[rootKey(a)] == 1;
    }
    for (size_t i = 0; i < count; ++i) {
        if (moved[i])
            continue;
        TExp& a = args[i];
        const TBank bank = BankOf(routine.Params[i].Type);
        // Value arguments are placed in their slots, and var arguments that cannot be moved are
        // copied, leaving the original readable during the call.
        if (!routine.Params[i].IsVar) {
            ToReg(a, slots[i]);
        } else if (a.Kind == TExp::Place) {
            LoadPlace(a, &slots[i], true);
        } else {
            Emit(bank == TBank::Scalar   ? opMov
                 : bank == TBank::String ? opMovT
                                         : opMovC,
                 slots[i], a.Reg, 0);
        }
    }
    for (size_t i = 0; i < count; ++i)
        if (moved[i])
            Emit(BankOf(routine.Params[i].Type) == TBank::String ? opSwapT : opSwapC, slots[i],
                 args[i].Reg, 0);

    Emit(opCall, routine.Index, base[0], base[1], static_cast<uint16_t>(base[2]));

    // Undoes the swaps first, returning each moved variable with whatever the callee left in its
    // slot.
    for (size_t i = 0; i < count; ++i)
        if (moved[i])
            Emit(BankOf(routine.Params[i].Type) == TBank::String ? opSwapT : opSwapC, args[i].Reg,
                 slots[i], 0);
    // Copies go back from left to right, so if one variable is passed for two var parameters, the
    // value of the later parameter remains. Strings and composites are swapped back rather than
    // copied, as the slot's content is no longer needed.
    for (size_t i = 0; i < count; ++i) {
        if (!routine.Params[i].IsVar || moved[i])
            continue;
        TExp& a = args[i];
        const TBank bank = BankOf(routine.Params[i].Type);
        if (a.Kind == TExp::Place)
            StorePlace(a, slots[i], true);
        else
            Emit(bank == TBank::Scalar   ? opMov
                 : bank == TBank::String ? opSwapT
                                         : opSwapC,
                 a.Reg, slots[i], 0);
    }
    if (routine.Result) {
        const auto b = static_cast<int>(resultBank);
        // The result came back in the frame, above the argument registers, but result() expects it
        // at the saved mark. With a mark of 5 and two argument registers in that bank, it moves
        // from 7 to 5. This must follow the stores above, since register 5 may hold an index they
        // use.
        if (base[b] != saved[b])
            Emit(resultBank == TBank::Scalar   ? opMov
                 : resultBank == TBank::String ? opSwapT
                                               : opSwapC,
                 saved[b], base[b], 0);
    }
    RestoreRegs(saved);
    return result(saved);
}

TExp TScriptCompiler::CallSystemTable(int index, TSourcePos pos)
{
    const TSystemRoutine& routine = SystemRoutines()[index];
    // The first character is the result type, the second is skipped, and the rest are one letter
    // per parameter.
    const std::string_view signature = routine.Signature;
    const TType* resultType = SignatureType(signature[0]);
    const std::string_view params = signature.substr(2);
    const bool parens = Accept(TTok::LParen);
    if (!parens && !params.empty())
        FailAt(pos, "Not enough actual parameters");

    uint32_t saved[3];
    SaveRegs(saved);
    // Same frame layout as for script routines: result first, then parameters. There are no var
    // parameters in a signature, so arguments are built straight in their slots.
    if (resultType)
        AllocReg(BankOf(resultType));
    std::vector<uint32_t> slots;
    for (char code : params)
        slots.push_back(AllocReg(BankOf(SignatureType(code))));
    uint32_t blockEnd[3];
    SaveRegs(blockEnd);
    for (size_t i = 0; i < params.size(); ++i) {
        if (i > 0) {
            if (lex_.Kind() == TTok::RParen)
                Fail("Not enough actual parameters");
            Expect(TTok::Comma);
        }
        const TSourcePos argPos = lex_.Pos();
        TExp arg = ParseExpression();
        Coerce(arg, SignatureType(params[i]), argPos);
        ToReg(arg, slots[i]);
        RestoreRegs(blockEnd);
    }
    if (parens) {
        if (lex_.Kind() != TTok::RParen)
            Fail("Too many actual parameters");
        lex_.Next();
    }
    emitPos_ = pos;
    // Two bases are enough, because SignatureType has no letter for an array or record and the
    // third bank is never part of the frame.
    Emit(opSys, static_cast<uint32_t>(index), saved[0], saved[1]);
    RestoreRegs(saved);
    TExp e;
    e.Call = true;
    if (resultType) {
        e.Kind = TExp::InReg;
        e.Type = resultType;
        e.Reg = AllocReg(BankOf(resultType));
    }
    return e;
}

// ---- routines the compiler expands

TExp TScriptCompiler::CallSpecial(int id, TSourcePos pos)
{
    // Each case below parses its own argument list with these helpers, because the forms differ:
    // some take variables, some accept several types, and many fold constants. The routines that
    // yield no value return none.
    auto open = [&] { Expect(TTok::LParen); };
    auto next = [&] {
        if (lex_.Kind() == TTok::RParen)
            Fail("Not enough actual parameters");
        Expect(TTok::Comma);
    };
    auto close = [&] {
        if (lex_.Kind() == TTok::Comma)
            Fail("Too many actual parameters");
        Expect(TTok::RParen);
    };
    auto variable = [&]() {
        const TSourcePos argPos = lex_.Pos();
        if (lex_.Kind() != TTok::Ident)
            FailAt(argPos, "Variable required");
        TExp e = ParseDesignator(false);
        if (!((e.Kind == TExp::InReg || e.Kind == TExp::Place) && e.Var))
            FailAt(argPos, "Variable required");
        return e;
    };
    auto integerArg = [&]() {
        const TSourcePos argPos = lex_.Pos();
        TExp e = ParseExpression();
        if (!IsInteger(e.Type))
            FailAt(argPos, "Incompatible types: 'Integer' and '" + TypeName(e.Type) + "'");
        return e;
    };
    auto done = [](TExp e) {
        e.Call = true;
        return e;
    };
    TExp none;
    none.Call = true;

    switch (id) {
    case sysLength: {
        open();
        const TSourcePos argPos = lex_.Pos();
        TExp e = ParseExpression();
        close();
        emitPos_ = pos;
        const TType* t = e.Type;
        if (t && t->Kind == TTypeKind::Char) {
            FreeExp(e);
            return done(MakeConst(IntType(TIntKind::Integer), 1));
        }
        if (t && t->Kind == TTypeKind::String) {
            // A constant needs no instruction: Length('abc') becomes the constant 3.
            if (e.Kind == TExp::Const)
                return done(
                    MakeConst(IntType(TIntKind::Integer), static_cast<int64_t>(e.K.S->size())));
            uint32_t ptr = 0;
            const uint32_t operand = StringOperand(e, ptr);
            // Operand registers are released before the result is made, the address register
            // first, so the result's target can reuse one of them.
            if (ptr)
                FreeReg(TBank::Scalar, ptr);
            FreeExp(e);
            return done(MakeReloc(IntType(TIntKind::Integer), opLenS, operand, 0));
        }
        if (t && t->Kind == TTypeKind::StaticArray) {
            // The length comes from the bounds alone, array[2..5] giving 5 - 2 + 1 = 4, but a
            // pending argument value must still be given a register before it is dropped.
            if (e.Kind == TExp::Reloc)
                ToAnyReg(e);
            FreeExp(e);
            return done(MakeConst(IntType(TIntKind::Integer), t->High - t->Low + 1));
        }
        if (t && t->Kind == TTypeKind::DynamicArray) {
            uint32_t ptr = 0;
            const uint32_t operand = CompositeOperand(e, ptr);
            if (ptr)
                FreeReg(TBank::Scalar, ptr);
            FreeExp(e);
            return done(MakeReloc(IntType(TIntKind::Integer), opLenC, operand, 0,
                                  static_cast<uint16_t>(t->Shape)));
        }
        FailAt(argPos, "String or array expected");
    }
    case sysSetLength: {
        open();
        const TSourcePos argPos = lex_.Pos();
        TExp target = variable();
        next();
        TExp length = integerArg();
        close();
        const uint32_t n = ToAnyReg(length);
        emitPos_ = pos;
        const TType* t = target.Type;
        uint32_t ptr = 0;
        if (t->Kind == TTypeKind::String) {
            // The operand refers to the variable itself, also inside an array or record, so the
            // instruction changes it in place and no store follows.
            const uint32_t operand = StringOperand(target, ptr);
            Emit(opSetLenS, operand, n, 0);
        } else if (t->Kind == TTypeKind::DynamicArray) {
            const uint32_t operand = CompositeOperand(target, ptr);
            Emit(opSetLenC, operand, n, 0, static_cast<uint16_t>(t->Shape));
        } else {
            FailAt(argPos, "String or dynamic array variable expected");
        }
        return none;
    }
    case sysDelete:
    case sysInsert: {
        open();
        TExp sub;
        // Insert takes the text before the target, while Delete starts with the target and has a
        // count after the index. The text is put in a register at once, since the target and index
        // are parsed after it.
        if (id == sysInsert) {
            const TSourcePos subPos = lex_.Pos();
            sub = ParseExpression();
            Coerce(sub, tString_, subPos);
            ToAnyReg(sub);
            next();
        }
        const TSourcePos argPos = lex_.Pos();
        TExp target = variable();
        if (target.Type->Kind != TTypeKind::String)
            FailAt(argPos, "String variable expected");
        next();
        TExp index = integerArg();
        TExp count;
        if (id == sysDelete) {
            next();
            count = integerArg();
        }
        close();
        const uint32_t i = ToAnyReg(index);
        const uint32_t c = id == sysDelete ? ToAnyReg(count) : 0;
        emitPos_ = pos;
        uint32_t ptr = 0;
        const uint32_t operand = StringOperand(target, ptr);
        if (id == sysDelete)
            Emit(opDelete, operand, i, c);
        else
            Emit(opInsert, operand, sub.Reg, i);
        return none;
    }
    case sysInc:
    case sysDec:
        return IncDec(id == sysInc, pos);
    case sysLow:
    case sysHigh:
        return LowHigh(id == sysHigh, pos);
    case sysOrd: {
        open();
        const TSourcePos argPos = lex_.Pos();
        TExp e = ParseExpression();
        close();
        // No instruction is needed: a character is already held as its code, so Ord('A') is 65
        // with the type changed. An argument of an integer type keeps that type, even Int64.
        if (!IsOrdinal(e.Type))
            FailAt(argPos, "Ordinal type required");
        if (!IsInteger(e.Type))
            e.Type = IntType(TIntKind::Integer);
        return done(std::move(e));
    }
    case sysChr: {
        open();
        const TSourcePos argPos = lex_.Pos();
        TExp e = integerArg();
        close();
        emitPos_ = pos;
        // A known code is checked at compile time, which refuses surrogates such as 55296 (0xD800)
        // and values above 0x10FFFF; other codes are checked by opChrCheck when the script runs.
        if (e.Kind == TExp::Const) {
            if (!IsCharCode(e.K.I))
                FailAt(argPos, "Invalid character code");
            return done(MakeConst(tChar_, e.K.I));
        }
        const uint32_t r = ToAnyReg(e);
        FreeExp(e);
        return done(MakeReloc(tChar_, opChrCheck, r, 0));
    }
    case sysOdd: {
        open();
        TExp e = integerArg();
        close();
        emitPos_ = pos;
        if (e.Kind == TExp::Const)
            return done(MakeConst(tBoolean_, e.K.I & 1));
        const uint32_t r = ToAnyReg(e);
        FreeExp(e);
        // Testing the lowest bit also works for negative numbers: -3 and 1 gives 1, whereas -3 mod
        // 2 would give -1.
        return done(
            MakeReloc(tBoolean_, opAnd, r, ConstReg(MakeConst(IntType(TIntKind::Int64), 1))));
    }
    case sysAbs:
    case sysSqr: {
        open();
        const TSourcePos argPos = lex_.Pos();
        TExp e = ParseExpression();
        close();
        emitPos_ = pos;
        if (!IsNumeric(e.Type))
            FailAt(argPos, "Numeric argument expected");
        if (id == sysSqr) {
            // The value is fixed in a register before the expression is duplicated, so that
            // Sqr(F(x)) multiplies one result by itself and calls F once.
            if (e.Kind != TExp::Const)
                ToAnyReg(e);
            TExp copy = e;
            return done(Arithmetic(TTok::Star, std::move(e), std::move(copy), pos));
        }
        if (IsReal(e.Type)) {
            if (e.Kind == TExp::Const)
                return done(MakeRealConst(std::fabs(e.K.F), pos));
            const uint32_t r = ToAnyReg(e);
            FreeExp(e);
            return done(MakeReloc(tDouble_, opAbsF, r, 0));
        }
        const TIntKind kind = e.Type->Int;
        // Unsigned kinds cannot be negative, so the argument is returned as it is, with its own
        // type.
        if (kind == TIntKind::Byte || kind == TIntKind::Word || kind == TIntKind::Cardinal)
            return done(std::move(e));
        // Smaller signed kinds widen to Integer, so that the absolute value of -128 as ShortInt is
        // 128. For Integer itself, -2147483648 negates to 2147483648 in 64 bits and wraps back to
        // -2147483648.
        const TIntKind resultKind = kind == TIntKind::Int64 ? TIntKind::Int64 : TIntKind::Integer;
        if (e.Kind == TExp::Const)
            return done(MakeConst(IntType(resultKind),
                                  WrapTo(resultKind, e.K.I < 0 ? NegWrap64(e.K.I) : e.K.I)));
        const uint32_t r = ToAnyReg(e);
        FreeExp(e);
        // Computed in 64 bits and then converted, which gives the same wrapped result as the
        // constant case above.
        TExp abs = MakeReloc(IntType(TIntKind::Int64), opAbs, r, 0);
        if (resultKind == TIntKind::Int64)
            return done(std::move(abs));
        const uint32_t a = ToAnyReg(abs);
        FreeExp(abs);
        return done(MakeReloc(IntType(TIntKind::Integer), opCvt, a, 0,
                              static_cast<uint16_t>(TIntKind::Integer)));
    }
    case sysMin:
    case sysMax: {
        open();
        const TSourcePos argPos = lex_.Pos();
        TExp a = ParseExpression();
        // Settled before the second argument is parsed, so the first one is evaluated first and
        // stays in a register of its own.
        if (a.Kind == TExp::Reloc || a.Kind == TExp::Place)
            ToAnyReg(a);
        next();
        TExp b = ParseExpression();
        close();
        emitPos_ = pos;
        if (!IsNumeric(a.Type) || !IsNumeric(b.Type))
            FailAt(argPos, "Numeric arguments expected");
        const bool isMax = id == sysMax;
        // One real argument makes the whole operation real; the conversion of a is settled before
        // b is converted.
        if (IsReal(a.Type) || IsReal(b.Type)) {
            ToReal(a);
            if (a.Kind == TExp::Reloc)
                ToAnyReg(a);
            ToReal(b);
            if (a.Kind == TExp::Const && b.Kind == TExp::Const)
                return done(
                    MakeRealConst(isMax ? std::max(a.K.F, b.K.F) : std::min(a.K.F, b.K.F), pos));
            const uint32_t l = ToAnyReg(a);
            const uint32_t r = ToAnyReg(b);
            FreeExp(b);
            FreeExp(a);
            return done(MakeReloc(tDouble_, isMax ? opMaxF : opMinF, l, r));
        }
        // Different integer kinds are compared as Int64, which holds the values of all of them. A
        // Cardinal 4294967295 against an Integer -1 thus compares correctly, which neither 32-bit
        // kind would allow.
        TIntKind kind = a.Type->Int == b.Type->Int ? a.Type->Int : TIntKind::Int64;
        if (kind != TIntKind::Int64 && a.Type->Int != b.Type->Int)
            kind = TIntKind::Int64;
        const TType* type = IntType(kind);
        if (a.Kind == TExp::Const && b.Kind == TExp::Const)
            return done(MakeConst(type, isMax ? std::max(a.K.I, b.K.I) : std::min(a.K.I, b.K.I)));
        const uint32_t l = ToAnyReg(a);
        const uint32_t r = ToAnyReg(b);
        FreeExp(b);
        FreeExp(a);
        return done(MakeReloc(type, isMax ? opMax : opMin, l, r));
    }
    case sysPi:
        if (Accept(TTok::LParen))
            Expect(TTok::RParen);
        return done(MakeRealConst(kPi, pos));
    case sysExit:
        if (Accept(TTok::LParen))
            Expect(TTok::RParen);
        emitPos_ = pos;
        // The jump is emitted with a zero target and recorded, because the place it leads to is
        // not known yet.
        exits_.push_back(Emit(opJmp, 0, 0, 0));
        return none;
    case sysBreak:
    case sysContinue:
        // Besides reporting the misuse, this guards the back() below, which needs a non-empty
        // list. The last entry is the innermost loop, so Break and Continue act on that one.
        if (loops_.empty())
            FailAt(pos, "BREAK or CONTINUE outside of loop");
        emitPos_ = pos;
        (id == sysBreak ? loops_.back().Breaks : loops_.back().Continues)
            .push_back(Emit(opJmp, 0, 0, 0));
        return none;
    default:
        break;
    }
    FailAt(pos, "Unknown routine");
}

TExp TScriptCompiler::IncDec(bool inc, TSourcePos pos)
{
    Expect(TTok::LParen);
    const TSourcePos argPos = lex_.Pos();
    if (lex_.Kind() != TTok::Ident)
        FailAt(argPos, "Variable required");
    TExp target = ParseDesignator(false);
    if (!((target.Kind == TExp::InReg || target.Kind == TExp::Place) && target.Var))
        FailAt(argPos, "Variable required");
    const TType* t = target.Type;
    if (!IsInteger(t) && t->Kind != TTypeKind::Char)
        FailAt(argPos, "Ordinal variable required");
    TExp amount = MakeConst(IntType(TIntKind::Integer), 1);
    if (Accept(TTok::Comma)) {
        const TSourcePos amountPos = lex_.Pos();
        amount = ParseExpression();
        if (!IsInteger(amount.Type))
            FailAt(amountPos, "Incompatible types: 'Integer' and '" + TypeName(amount.Type) + "'");
    }
    if (lex_.Kind() == TTok::Comma)
        Fail("Too many actual parameters");
    Expect(TTok::RParen);
    // The amount is evaluated before the target's value is read, so if a call in the amount
    // changes the variable, the addition starts from the new value.
    const uint32_t n = ToAnyReg(amount);
    emitPos_ = pos;

    uint32_t value = target.Reg;
    if (target.Kind == TExp::Place) {
        // A copy is loaded so that target still describes the place when the new value is stored
        // at the end.
        TExp copy = target;
        value = AllocReg(TBank::Scalar);
        LoadPlace(copy, &value, true);
    }
    // 32-bit variables and amounts add in one instruction; the rest in 64 bits, then wrapped.
    const bool narrowAmount =
        amount.Type->Int != TIntKind::Int64 && amount.Type->Int != TIntKind::Cardinal;
    if (IsInteger(t) && t->Int == TIntKind::Integer && narrowAmount) {
        Emit(inc ? opAdd32 : opSub32, value, value, n);
    } else {
        // The sum may leave the variable's range, so it is brought back afterwards: a Byte holding
        // 255 plus 1 gives 256 and converts to 0. A character is checked as in Chr instead of
        // being wrapped, and Int64 needs no further step.
        Emit(inc ? opAdd64 : opSub64, value, value, n);
        if (t->Kind == TTypeKind::Char)
            Emit(opChrCheck, value, value, 0);
        else if (t->Int != TIntKind::Int64)
            Emit(opCvt, value, value, 0, static_cast<uint16_t>(t->Int));
    }
    if (target.Kind == TExp::Place)
        StorePlace(target, value, true);
    TExp none;
    none.Call = true;
    return none;
}

TExp TScriptCompiler::LowHigh(bool high, TSourcePos pos)
{
    Expect(TTok::LParen);
    const TSourcePos argPos = lex_.Pos();
    const TType* type = nullptr;
    TExp e;
    // A type name is looked up before anything is consumed; any other identifier is left for
    // ParseExpression, which handles indexes, fields and calls after it.
    const TSymbol* sym = lex_.Kind() == TTok::Ident ? Lookup(lex_.Current().Key) : nullptr;
    if (sym && sym->Kind == TSymKind::Type) {
        lex_.Next();
        type = sym->Type;
    } else {
        e = ParseExpression();
        type = e.Type;
        if (!type)
            FailAt(argPos, "Expression expected");
    }
    Expect(TTok::RParen);
    emitPos_ = pos;
    auto constant = [&](const TType* t, int64_t value) {
        // The answer does not depend on the argument's value, but a pending instruction still
        // needs a target register before the expression is released.
        if (e.Kind == TExp::Reloc)
            ToAnyReg(e);
        FreeExp(e);
        TExp r = MakeConst(t, value);
        r.Call = true;
        return r;
    };
    switch (type->Kind) {
    case TTypeKind::Integer: {
        // Rows are indexed by the numeric value of TIntKind, so their order must follow that
        // enumeration.
        static const int64_t bounds[7][2] = {{0, 255},
                                             {-128, 127},
                                             {0, 65535},
                                             {-32768, 32767},
                                             {0, 4294967295LL},
                                             {INT32_MIN, INT32_MAX},
                                             {INT64_MIN, INT64_MAX}};
        return constant(type, bounds[static_cast<int>(type->Int)][high ? 1 : 0]);
    }
    case TTypeKind::Boolean:
        return constant(type, high ? 1 : 0);
    case TTypeKind::Char:
        return constant(type, high ? 0x10FFFF : 0);
    case TTypeKind::StaticArray:
        // Integer indexes give bounds of type Integer whatever their declared kind, while other
        // indexes keep their type: High of an array['a'..'z'] is the character with code 122.
        return constant(type->IndexType->Kind == TTypeKind::Integer ? IntType(TIntKind::Integer)
                                                                    : type->IndexType,
                        high ? type->High : type->Low);
    case TTypeKind::DynamicArray:
    case TTypeKind::String: {
        const bool isString = type->Kind == TTypeKind::String;
        // Strings count from 1 and dynamic arrays from 0. High therefore equals the length for a
        // string and the length minus one for an array, which makes it -1 for an empty array.
        if (!high)
            return constant(IntType(TIntKind::Integer), isString ? 1 : 0);
        // A bare type name has a fixed Low but no length, so High needs an actual value here.
        if (e.Kind == TExp::Void)
            FailAt(argPos, "Variable expected");
        if (isString && e.Kind == TExp::Const)
            return constant(IntType(TIntKind::Integer), static_cast<int64_t>(e.K.S->size()));
        uint32_t ptr = 0;
        const uint32_t operand = isString ? StringOperand(e, ptr) : CompositeOperand(e, ptr);
        if (ptr)
            FreeReg(TBank::Scalar, ptr);
        FreeExp(e);
        TExp length = isString ? MakeReloc(IntType(TIntKind::Integer), opLenS, operand, 0)
                               : MakeReloc(IntType(TIntKind::Integer), opLenC, operand, 0,
                                           static_cast<uint16_t>(type->Shape));
        if (isString) {
            length.Call = true;
            return length;
        }
        // The length must sit in a register before it can be an operand of the subtraction; that
        // register is then released so the result can reuse it.
        const uint32_t l = ToAnyReg(length);
        FreeExp(length);
        TExp r = MakeReloc(IntType(TIntKind::Integer), opSub32, l,
                           ConstReg(MakeConst(IntType(TIntKind::Integer), 1)));
        r.Call = true;
        return r;
    }
    default:
        FailAt(argPos, "Ordinal type, array or string expected");
    }
}

}  // namespace oxscript
