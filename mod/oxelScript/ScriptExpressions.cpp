// Expressions: operators with constant folding, conversions, and the places reached through
// indexes and fields.

#include <cmath>

#include "mod/oxelScript/ScriptArith.h"
#include "mod/oxelScript/ScriptCompilerImpl.h"

namespace oxscript {

namespace {

// Both bounds are inclusive, and int64_t holds them for every kind, 4294967295 of Cardinal
// included.
struct TRange {
    int64_t Low;
    int64_t High;
};

// Int64 leaves the switch for the final return, the full 64-bit range, so a conversion to Int64
// never needs a wrap.
TRange RangeOf(TIntKind kind)
{
    switch (kind) {
    case TIntKind::Byte:
        return {0, 255};
    case TIntKind::ShortInt:
        return {-128, 127};
    case TIntKind::Word:
        return {0, 65535};
    case TIntKind::SmallInt:
        return {-32768, 32767};
    case TIntKind::Cardinal:
        return {0, 4294967295LL};
    case TIntKind::Integer:
        return {INT32_MIN, INT32_MAX};
    case TIntKind::Int64:
        break;
    }
    return {INT64_MIN, INT64_MAX};
}

// True when some value of from lies outside to; Coerce emits a conversion only then. Byte to
// Integer is false because 0..255 fits, while Integer to Cardinal is true because of the negative
// half, and Cardinal to Integer because of the upper half.
bool NeedsWrap(TIntKind from, TIntKind to)
{
    const TRange f = RangeOf(from);
    const TRange t = RangeOf(to);
    return f.Low < t.Low || f.High > t.High;
}

bool IsUnsigned(TIntKind kind)
{
    return kind == TIntKind::Byte || kind == TIntKind::Word || kind == TIntKind::Cardinal;
}

// The width an operation on two integers works in.
TIntKind IntResult(TIntKind a, TIntKind b)
{
    if (a == TIntKind::Int64 || b == TIntKind::Int64)
        return TIntKind::Int64;
    // No 32-bit range holds both a Cardinal and a negative number, so Cardinal with a signed kind
    // works in Int64. Cardinal with Byte or Word stays Cardinal.
    if (a == TIntKind::Cardinal || b == TIntKind::Cardinal)
        return IsUnsigned(a) && IsUnsigned(b) ? TIntKind::Cardinal : TIntKind::Int64;
    // The narrow kinds are computed as Integer: Byte 200 + Byte 100 gives 300, and a wrap happens
    // only if the result is then converted back to Byte.
    return TIntKind::Integer;
}

TOp IntOpFor(TTok op, TIntKind kind)
{
    // 0 is signed 32 bits, 1 unsigned 32 bits, 2 is 64 bits. The kind comes from IntResult, which
    // returns only Integer, Cardinal or Int64, so the narrow kinds do not reach this line.
    const int w = kind == TIntKind::Integer ? 0 : kind == TIntKind::Cardinal ? 1 : 2;
    switch (op) {
    case TTok::Plus:
        return w == 0 ? opAdd32 : w == 1 ? opAddU32 : opAdd64;
    case TTok::Minus:
        return w == 0 ? opSub32 : w == 1 ? opSubU32 : opSub64;
    case TTok::Star:
        return w == 0 ? opMul32 : w == 1 ? opMulU32 : opMul64;
    // Cardinal shares the 64-bit form here and in Mod. Both operands are at least 0, so the
    // quotient and the remainder are no larger than the dividend and still fit Cardinal.
    case TTok::Div:
        return w == 0 ? opDiv32 : opDiv64;
    case TTok::Mod:
        return w == 0 ? opMod32 : opMod64;
    case TTok::Shl:
        return w == 0 ? opShl32 : w == 1 ? opShlU32 : opShl64;
    case TTok::Shr:
        return w == 0 ? opShr32 : w == 1 ? opShrU32 : opShr64;
    // One opcode serves every width for the bitwise operators: two values already in the range of
    // the kind give a result in that range, so nothing has to be wrapped.
    case TTok::And:
        return opAnd;
    case TTok::Or:
        return opOr;
    default:
        return opXor;
    }
}

// The result is added to opEq, opEqF or opEqS, so each of these opcode families must stay in the
// order Eq, Ne, Lt, Le, Gt, Ge. For example <= on reals is opEqF + 3. The default case is Ge.
int CompareOffset(TTok op)
{
    switch (op) {
    case TTok::Eq:
        return 0;
    case TTok::Ne:
        return 1;
    case TTok::Lt:
        return 2;
    case TTok::Le:
        return 3;
    case TTok::Gt:
        return 4;
    default:
        return 5;
    }
}

}  // namespace

// ---- constants and descriptors

TExp TScriptCompiler::MakeConst(const TType* type, int64_t i)
{
    TExp e;
    e.Kind = TExp::Const;
    e.Type = type;
    // K.I carries integers, character codes and Booleans (0 or 1) alike; the type tells them
    // apart.
    e.K.I = i;
    return e;
}

TExp TScriptCompiler::MakeRealConst(double f, TSourcePos pos)
{
    // Literals and folded results both pass this check, so a value CheckReal rejects stops the
    // compilation at pos instead of becoming a constant.
    const TArithError error = CheckReal(f);
    if (error != TArithError::None)
        FailAt(pos, ArithErrorText(error));
    TExp e;
    e.Kind = TExp::Const;
    e.Type = tDouble_;
    e.K.F = f;
    return e;
}

TExp TScriptCompiler::MakeStringConst(std::u32string s, TSourcePos pos)
{
    // The count adds up over the constants made and is not lowered when folding drops one, so it
    // bounds the total work on literals and not just the size of one string.
    constantChars_ += static_cast<int64_t>(s.size());
    if (constantChars_ > kMaxConstantChars)
        FailAt(pos, "Constant data too large");
    TExp e;
    e.Kind = TExp::Const;
    e.Type = tString_;
    e.K.S = std::make_shared<std::u32string>(std::move(s));
    return e;
}

// Emits the instruction at once with destination 0 and remembers its place in the code. ToAnyReg
// or ToReg fills in the destination later, which lets x := a + b write straight into x without a
// temporary. The open destination must be settled before code for another operand is emitted.
TExp TScriptCompiler::MakeReloc(const TType* type, TOp op, uint32_t b, uint32_t c, uint16_t x)
{
    TExp e;
    e.Kind = TExp::Reloc;
    e.Type = type;
    e.Pc = Emit(op, 0, b, c, x);
    return e;
}

// Returns a register to read from. For a variable that is the variable's own register, not a copy,
// so a caller that wants to write into the result uses ToNewTemp instead.
uint32_t TScriptCompiler::ToAnyReg(TExp& e)
{
    switch (e.Kind) {
    case TExp::Void:
        FailAt(emitPos_, "Expression expected");
    case TExp::Const:
        e.Reg = ConstReg(e);
        break;
    case TExp::InReg:
        return e.Reg;
    case TExp::Reloc:
        e.Reg = AllocReg(BankOf(e.Type));
        prog_->Code[e.Pc].A = e.Reg;
        break;
    case TExp::Place:
        // LoadPlace has already turned e into a register value, so the common ending below is not
        // needed.
        LoadPlace(e, nullptr, false);
        return e.Reg;
    }
    e.Kind = TExp::InReg;
    e.Var = false;
    return e.Reg;
}

// Returns a register the caller may overwrite. Pending instructions and places are given a fresh
// one anyway, and an existing temporary is kept; a variable or a constant is copied, so that
// writing to the result cannot change it.
uint32_t TScriptCompiler::ToNewTemp(TExp& e)
{
    if (e.Kind == TExp::Reloc || e.Kind == TExp::Place)
        return ToAnyReg(e);
    const TBank bank = BankOf(e.Type);
    if (e.Kind == TExp::InReg && !e.Var && IsTemp(bank, e.Reg))
        return e.Reg;
    const uint32_t reg = AllocReg(bank);
    ToReg(e, reg);
    return reg;
}

void TScriptCompiler::ToReg(TExp& e, uint32_t target)
{
    // An expression without a type gets a stand-by bank only so that the switch is reached and the
    // Void case can report the error.
    const TBank bank = e.Type ? BankOf(e.Type) : TBank::Scalar;
    switch (e.Kind) {
    case TExp::Void:
        FailAt(emitPos_, "Expression expected");
    case TExp::Const:
        Emit(bank == TBank::String ? opMovT : opMov, target, ConstReg(e), 0);
        break;
    case TExp::InReg:
        // For x := x nothing is emitted. The break also skips FreeExp, because the register is the
        // target and stays in use.
        if (e.Reg == target)
            break;
        if (bank == TBank::Scalar) {
            Emit(opMov, target, e.Reg, 0);
        } else if (!e.Var && IsTemp(bank, e.Reg)) {
            // A temporary gives its value away instead of being copied.
            Emit(bank == TBank::String ? opSwapT : opSwapC, target, e.Reg, 0);
        } else {
            // A variable must keep its value, so its string or composite is copied and not swapped
            // out.
            Emit(bank == TBank::String ? opMovT : opMovC, target, e.Reg, 0);
        }
        FreeExp(e);
        break;
    case TExp::Reloc:
        // The instruction was emitted without a destination, so naming the target here saves a
        // separate move.
        prog_->Code[e.Pc].A = target;
        break;
    case TExp::Place:
        LoadPlace(e, &target, false);
        break;
    }
    e.Kind = TExp::InReg;
    e.Reg = target;
    e.Var = false;
}

// Variables and constants come through here as well as temporaries, so FreeReg has to accept
// registers that are not temporaries. A Reloc needs nothing: its operands were freed when it was
// made and it has no destination yet.
void TScriptCompiler::FreeExp(const TExp& e)
{
    if (e.Kind == TExp::InReg) {
        FreeReg(BankOf(e.Type), e.Reg);
    } else if (e.Kind == TExp::Place) {
        // Registers go back in reverse order, last index first and the root at the end. A Field
        // step holds a field number in Operand, not a register, and freeing that number would
        // release an unrelated register.
        for (auto it = e.Steps.rbegin(); it != e.Steps.rend(); ++it)
            if (it->Kind != TStep::Field)
                FreeReg(TBank::Scalar, it->Operand);
        FreeReg(BankOf(e.RootType), e.Reg);
    }
}

// ---- conversions

void TScriptCompiler::ToReal(TExp& e)
{
    // Single counts as real too and keeps its type. Anything else is taken for an integer without
    // a check, so callers test IsNumeric first.
    if (IsReal(e.Type))
        return;
    if (e.Kind == TExp::Const) {
        // An Int64 constant beyond 53 significant bits is rounded to the nearest double here.
        e.K.F = static_cast<double>(e.K.I);
        e.Type = tDouble_;
        return;
    }
    // The operand is freed before the new instruction gets its destination, so the result can land
    // in the same register. The other one-operand conversions follow this pattern.
    const uint32_t r = ToAnyReg(e);
    FreeExp(e);
    e = MakeReloc(tDouble_, opI2F, r, 0);
}

// Accepts only String or Char. A Char constant becomes a one-character string constant and counts
// towards the limit on constant data; a Char in a register is converted at run time.
void TScriptCompiler::ToStringValue(TExp& e)
{
    if (e.Type->Kind == TTypeKind::String)
        return;
    if (e.Kind == TExp::Const) {
        e = MakeStringConst(std::u32string(1, static_cast<char32_t>(e.K.I)), emitPos_);
        return;
    }
    const uint32_t r = ToAnyReg(e);
    FreeExp(e);
    e = MakeReloc(tString_, opCharToStr, r, 0);
}

// Changes e to type to, or fails at pos. Constants are converted now, other values by an emitted
// instruction, and where the representation already fits only the type is replaced. On return e
// may be a Reloc, whose register is still open.
void TScriptCompiler::Coerce(TExp& e, const TType* to, TSourcePos pos)
{
    const TType* from = e.Type;
    if (e.Kind == TExp::Void || !from)
        FailAt(pos, "Expression expected");
    if (from == to)
        return;
    switch (to->Kind) {
    case TTypeKind::Integer:
        if (!IsInteger(from))
            break;
        // An integer out of range is wrapped, not rejected. WrapTo does it for a constant; opCvt
        // does it at run time, with the target kind passed in the extra field.
        if (NeedsWrap(from->Int, to->Int)) {
            if (e.Kind == TExp::Const) {
                e.K.I = WrapTo(to->Int, e.K.I);
            } else {
                const uint32_t r = ToAnyReg(e);
                FreeExp(e);
                e = MakeReloc(to, opCvt, r, 0, static_cast<uint16_t>(to->Int));
            }
        }
        e.Type = to;
        return;
    case TTypeKind::Real:
        if (!IsNumeric(from))
            break;
        ToReal(e);
        // ToReal makes a Double out of an integer, so an integer bound for Single takes both
        // steps: first opI2F, then opSingle. Single to Double needs no code, just the new type.
        if (to->Single && !e.Type->Single) {
            if (e.Kind == TExp::Const) {
                TArithError error = TArithError::None;
                e.K.F = ToSingle(e.K.F, error);
                if (error != TArithError::None)
                    FailAt(pos, ArithErrorText(error));
            } else {
                const uint32_t r = ToAnyReg(e);
                FreeExp(e);
                e = MakeReloc(to, opSingle, r, 0);
            }
        }
        e.Type = to;
        return;
    case TTypeKind::String:
        if (from->Kind != TTypeKind::Char)
            break;
        ToStringValue(e);
        return;
    case TTypeKind::Char:
        // A one-character literal is already Char when it leaves ParseFactor; this accepts other
        // string constants of length one, such as a named constant of type String. Strings known
        // only at run time are not converted to Char.
        if (from->Kind == TTypeKind::String && e.Kind == TExp::Const && e.K.S->size() == 1) {
            e = MakeConst(tChar_, (*e.K.S)[0]);
            return;
        }
        break;
    default:
        break;
    }
    // Types held in different descriptors can still be the same to SameType, and then no code is
    // needed. String to String with two descriptors also arrives here, after the break above.
    if (SameType(from, to)) {
        e.Type = to;
        return;
    }
    FailAt(pos, "Incompatible types: '" + TypeName(to) + "' and '" + TypeName(from) + "'");
}

// ---- places

uint32_t TScriptCompiler::PlaceContainer(const TExp& e, uint32_t& ptr)
{
    // Follows all steps but the last and returns the operand from which the last one selects. With
    // a single step that is the root register. For a[i].f[j] it emits a reference to a[i], then
    // one to its field f, and returns the pointer register marked kIndirect; the index j is left
    // to the caller.
    uint32_t container = e.Reg;
    // 0 tells the caller that no pointer register was taken, so AllocReg must not hand out scalar
    // register 0.
    ptr = 0;
    const size_t n = e.Steps.size();
    if (n < 2)
        return container;
    // One pointer register serves the whole chain: each step reads the old reference from it and
    // writes the next one over it.
    ptr = AllocReg(TBank::Scalar);
    for (size_t i = 0; i + 1 < n; ++i) {
        const TStep& step = e.Steps[i];
        // An error in an inner index is reported at that index. The position is not restored here;
        // LoadPlace and StorePlace save it before the call and put it back.
        emitPos_ = step.Pos;
        const bool composite = BankOf(step.Result) == TBank::Composite;
        if (step.Kind == TStep::Index)
            Emit(composite ? opElCRef : opElTRef, ptr, container, step.Operand,
                 static_cast<uint16_t>(step.Container->Shape));
        else
            Emit(composite ? opFlCRef : opFlTRef, ptr, container, step.Operand);
        container = ptr | kIndirect;
    }
    return container;
}

// Emits the load of the last step. Without keep, e becomes a plain register value. With keep, e
// stays a place and does not record where the value went, so the caller has to pass target to know
// the register.
void TScriptCompiler::LoadPlace(TExp& e, const uint32_t* target, bool keep)
{
    const TSourcePos savedPos = emitPos_;
    uint32_t ptr = 0;
    const uint32_t container = PlaceContainer(e, ptr);
    const TStep last = e.Steps.back();
    const TBank bank = BankOf(e.Type);
    // Freeing before the destination is chosen lets the load reuse a register. With keep the
    // pointer is still needed by the load and the indexes by a later store, so neither may be
    // given up here.
    if (!keep) {
        if (ptr)
            FreeReg(TBank::Scalar, ptr);
        FreeExp(e);
    }
    // The destination may reuse a register just freed: every load reads before it writes.
    const uint32_t dest = target ? *target : AllocReg(bank);
    // Only the Index case passes the shape on; a negative value from another kind of container
    // becomes 0 and goes unused.
    const auto shape = static_cast<uint16_t>(last.Container->Shape < 0 ? 0 : last.Container->Shape);
    emitPos_ = last.Pos;
    switch (last.Kind) {
    case TStep::Index: {
        const TOp op = bank == TBank::Scalar ? opElS : bank == TBank::String ? opElT : opElC;
        Emit(op, dest, container, last.Operand, shape);
        break;
    }
    case TStep::Field: {
        const TOp op = bank == TBank::Scalar ? opFlS : bank == TBank::String ? opFlT : opFlC;
        Emit(op, dest, container, last.Operand);
        break;
    }
    case TStep::Char:
        Emit(opCharAt, dest, container, last.Operand);
        break;
    }
    emitPos_ = savedPos;
    if (keep) {
        if (ptr)
            FreeReg(TBank::Scalar, ptr);
        return;  // the place stays for storing back
    }
    // The result is a value and no longer a location: with Var and the steps cleared it cannot be
    // assigned to.
    e.Kind = TExp::InReg;
    e.Reg = dest;
    e.Var = false;
    e.Steps.clear();
}

// Stores the source register into the place. With keep the root and index registers stay
// allocated, so a load and a store can share one place and its index expressions run only once.
// The source register remains the caller's to free.
void TScriptCompiler::StorePlace(TExp& e, uint32_t source, bool keep)
{
    const TSourcePos savedPos = emitPos_;
    uint32_t ptr = 0;
    const uint32_t container = PlaceContainer(e, ptr);
    const TStep& last = e.Steps.back();
    const TBank bank = BankOf(e.Type);
    emitPos_ = last.Pos;
    switch (last.Kind) {
    case TStep::Index: {
        const TOp op = bank == TBank::Scalar ? opStElS : bank == TBank::String ? opStElT : opStElC;
        Emit(op, container, last.Operand, source, static_cast<uint16_t>(last.Container->Shape));
        break;
    }
    case TStep::Field: {
        const TOp op = bank == TBank::Scalar ? opStFlS : bank == TBank::String ? opStFlT : opStFlC;
        Emit(op, container, last.Operand, source);
        break;
    }
    case TStep::Char:
        Emit(opSetChar, container, last.Operand, source);
        break;
    }
    emitPos_ = savedPos;
    if (ptr)
        FreeReg(TBank::Scalar, ptr);
    if (!keep)
        FreeExp(e);
}

// Returns an operand that names the string where it lies, so reading or changing an element does
// not copy it. For a place that is a reference held in ptr; the caller frees ptr, if not 0, and e
// once the instruction using them is emitted. emitPos_ is left at the last step.
uint32_t TScriptCompiler::StringOperand(TExp& e, uint32_t& ptr)
{
    ptr = 0;
    if (e.Kind != TExp::Place)
        return ToAnyReg(e);
    uint32_t container = PlaceContainer(e, ptr);
    // A place with one step comes back without a pointer register, but a reference to the string
    // itself needs one.
    if (!ptr)
        ptr = AllocReg(TBank::Scalar);
    const TStep& last = e.Steps.back();
    emitPos_ = last.Pos;
    // The other branch takes the step for a Field, so e must denote a whole string and not a
    // character of one.
    if (last.Kind == TStep::Index)
        Emit(opElTRef, ptr, container, last.Operand, static_cast<uint16_t>(last.Container->Shape));
    else
        Emit(opFlTRef, ptr, container, last.Operand);
    return ptr | kIndirect;
}

// The counterpart of StringOperand for arrays and records, with the same duties for the caller: e
// must denote a whole composite, and ptr and e are freed after use.
uint32_t TScriptCompiler::CompositeOperand(TExp& e, uint32_t& ptr)
{
    ptr = 0;
    if (e.Kind != TExp::Place)
        return ToAnyReg(e);
    uint32_t container = PlaceContainer(e, ptr);
    if (!ptr)
        ptr = AllocReg(TBank::Scalar);
    const TStep& last = e.Steps.back();
    emitPos_ = last.Pos;
    if (last.Kind == TStep::Index)
        Emit(opElCRef, ptr, container, last.Operand, static_cast<uint16_t>(last.Container->Shape));
    else
        Emit(opFlCRef, ptr, container, last.Operand);
    return ptr | kIndirect;
}

void TScriptCompiler::RequireVariable(const TExp& e, TSourcePos pos) const
{
    // Var is set for variables and function results and survives selectors, so a[i].f is
    // assignable when a is a variable. Elements of a call's result are not, and neither is
    // anything in parentheses.
    if (!((e.Kind == TExp::InReg || e.Kind == TExp::Place) && e.Var))
        FailAt(pos, "Left side cannot be assigned to");
}

void TScriptCompiler::AssignTo(TExp& target, TExp& value, TSourcePos pos)
{
    RequireVariable(target, pos);
    Coerce(value, target.Type, pos);
    if (target.Kind == TExp::InReg) {
        // The value is produced directly in the variable's register where possible, so a pending
        // instruction needs no extra move.
        ToReg(value, target.Reg);
        return;
    }
    // The value is computed before StorePlace forms its reference, so none of the code for the
    // value runs between taking the reference and storing through it.
    const uint32_t source = ToAnyReg(value);
    StorePlace(target, source, false);
    FreeExp(value);
}

// ---- parsing

TExp TScriptCompiler::ParseExpression()
{
    TNesting nesting(*this);
    TExp left = ParseSimpleExpression();
    switch (lex_.Kind()) {
    case TTok::Eq:
    case TTok::Ne:
    case TTok::Lt:
    case TTok::Le:
    case TTok::Gt:
    case TTok::Ge: {
        const TTok op = lex_.Kind();
        const TSourcePos pos = lex_.Pos();
        lex_.Next();
        // The left value must have its register before the right side is compiled. Its instruction
        // runs first, so a register picked afterwards could be one that the right side uses as a
        // temporary in between, and the left value would be overwritten.
        if (left.Kind == TExp::Reloc || left.Kind == TExp::Place)
            ToAnyReg(left);
        TExp right = ParseSimpleExpression();
        // There is no loop: one comparison is taken per expression, and in a < b < c the second <
        // is left for the caller, which does not expect it.
        return Compare(op, std::move(left), std::move(right), pos);
    }
    default:
        return left;
    }
}

TExp TScriptCompiler::ParseSimpleExpression()
{
    TExp left;
    // A leading sign applies to the whole first term: -2 * 3 + 4 is -(2 * 3) + 4, which gives -2.
    if (lex_.Kind() == TTok::Plus || lex_.Kind() == TTok::Minus) {
        const TTok op = lex_.Kind();
        const TSourcePos pos = lex_.Pos();
        lex_.Next();
        left = Unary(op, ParseTerm(), pos);
    } else {
        left = ParseTerm();
    }
    for (;;) {
        const TTok op = lex_.Kind();
        if (op != TTok::Plus && op != TTok::Minus && op != TTok::Or && op != TTok::Xor)
            return left;
        const TSourcePos pos = lex_.Pos();
        lex_.Next();
        // The left type alone chooses between the short cut and the bitwise or; the type of the
        // right operand is checked in ParseShortCircuit. Xor needs both sides in any case and
        // takes the ordinary path.
        if (op == TTok::Or && left.Type && left.Type->Kind == TTypeKind::Boolean) {
            left = ParseShortCircuit(op, std::move(left), pos);
            continue;
        }
        left = ParseBinary(op, std::move(left), pos);
    }
}

// And binds as tightly as *, so x > 0 and y > 0 starts as x > (0 and y); comparisons joined by and
// need parentheses.
TExp TScriptCompiler::ParseTerm()
{
    TExp left = ParseFactor();
    for (;;) {
        const TTok op = lex_.Kind();
        if (op != TTok::Star && op != TTok::Slash && op != TTok::Div && op != TTok::Mod &&
            op != TTok::And && op != TTok::Shl && op != TTok::Shr)
            return left;
        const TSourcePos pos = lex_.Pos();
        lex_.Next();
        if (op == TTok::And && left.Type && left.Type->Kind == TTypeKind::Boolean) {
            left = ParseShortCircuit(op, std::move(left), pos);
            continue;
        }
        left = ParseBinary(op, std::move(left), pos);
    }
}

TExp TScriptCompiler::ParseBinary(TTok op, TExp left, TSourcePos pos)
{
    // The left operand gets its register before the right one is evaluated.
    if (left.Kind == TExp::Reloc || left.Kind == TExp::Place)
        ToAnyReg(left);
    // The right operand is parsed one level tighter than the operator, which makes equal operators
    // group to the left: 10 - 4 - 3 is (10 - 4) - 3, that is 3.
    TExp right = (op == TTok::Plus || op == TTok::Minus || op == TTok::Or || op == TTok::Xor)
                     ? ParseTerm()
                     : ParseFactor();
    return Arithmetic(op, std::move(left), std::move(right), pos);
}

TExp TScriptCompiler::ParseShortCircuit(TTok op, TExp left, TSourcePos pos)
{
    const bool isAnd = op == TTok::And;
    auto parseRight = [&] {
        const TSourcePos rightPos = lex_.Pos();
        TExp right = isAnd ? ParseFactor() : ParseTerm();
        if (!right.Type || right.Type->Kind != TTypeKind::Boolean)
            FailAt(rightPos, "Incompatible types: 'Boolean' and '" + TypeName(right.Type) + "'");
        return right;
    };
    emitPos_ = pos;
    if (left.Kind == TExp::Const) {
        // True and x, like false or x, is simply x, so the result is the right operand with no
        // jump.
        if ((left.K.I != 0) == isAnd)
            return parseRight();
        // The right operand is never evaluated, but it is compiled all the same.
        const size_t skip = Emit(opJmp, 0, 0, 0);
        TExp right = parseRight();
        // A pending instruction in the skipped code still needs a valid destination. The register
        // is released at once, as nothing reads it, and the result stays the constant on the left,
        // open to further folding.
        ToAnyReg(right);
        FreeExp(right);
        PatchJump(skip, Pc());
        return left;
    }
    // The right operand will be written into t, so t must be a private copy; with the variable's
    // own register, a and b would change a.
    const uint32_t t = ToNewTemp(left);
    const size_t jump = Emit(isAnd ? opJf : opJt, 0, t, 0);
    TExp right = parseRight();
    // Both paths end with the result in t: the jump keeps the left value, false for and, true for
    // or, and otherwise the right value replaces it. The move has to come before the patch, or the
    // jump would land on it and overwrite the left value.
    ToReg(right, t);
    PatchJump(jump, Pc());
    TExp result;
    result.Kind = TExp::InReg;
    result.Type = tBoolean_;
    result.Reg = t;
    return result;
}

TExp TScriptCompiler::Arithmetic(TTok op, TExp left, TExp right, TSourcePos pos)
{
    emitPos_ = pos;
    const TType* lt = left.Type;
    const TType* rt = right.Type;
    if (left.Kind == TExp::Void || right.Kind == TExp::Void || !lt || !rt)
        FailAt(pos, "Expression expected");
    auto mismatch = [&]() -> TExp {
        FailAt(pos, "Operator not applicable to '" + TypeName(lt) + "' and '" + TypeName(rt) + "'");
    };
    // Operands are settled left to right and freed in reverse before the instruction is made, so
    // its destination may reuse one of them. The position is set again so that a run-time error
    // points at the operator.
    auto finish = [&](const TType* type, TOp code) {
        const uint32_t l = ToAnyReg(left);
        const uint32_t r = ToAnyReg(right);
        FreeExp(right);
        FreeExp(left);
        emitPos_ = pos;
        return MakeReloc(type, code, l, r);
    };

    // Strings
    if (op == TTok::Plus && IsStringLike(lt) && IsStringLike(rt)) {
        if (left.Kind == TExp::Const && right.Kind == TExp::Const) {
            ToStringValue(left);
            ToStringValue(right);
            // A single owner means that no symbol shares the string. A named constant shares its
            // characters with the symbol table, and appending in place would change the constant
            // itself, so it is copied below.
            if (left.K.S.use_count() == 1) {
                // A chain of literals grows one string instead of copying it at every step.
                constantChars_ += static_cast<int64_t>(right.K.S->size());
                if (constantChars_ > kMaxConstantChars)
                    FailAt(pos, "Constant data too large");
                left.K.S->append(*right.K.S);
                return left;
            }
            std::u32string joined = *left.K.S;
            joined += *right.K.S;
            return MakeStringConst(std::move(joined), pos);
        }
        ToStringValue(left);
        // Converting the right side may emit code, so the left conversion needs its register
        // first, as in ParseExpression.
        if (left.Kind == TExp::Reloc)
            ToAnyReg(left);
        if (right.Type->Kind == TTypeKind::Char && right.Kind != TExp::Const)
            return finish(tString_, opCatChar);  // s + c appends without a string for c
        ToStringValue(right);
        return finish(tString_, opCat);
    }
    // Booleans (and and or reach here only for constants parsed without short cut)
    if (lt->Kind == TTypeKind::Boolean && rt->Kind == TTypeKind::Boolean &&
        (op == TTok::Xor || op == TTok::And || op == TTok::Or)) {
        // Booleans are 0 or 1, so xor is the same as not equal: true xor true compares 1 with 1
        // and gives false.
        const TOp code = op == TTok::Xor ? opNe : op == TTok::And ? opAnd : opOr;
        if (left.Kind == TExp::Const && right.Kind == TExp::Const)
            return MakeConst(tBoolean_, IntOp(code, left.K.I, right.K.I));
        return finish(tBoolean_, code);
    }
    if (!IsNumeric(lt) || !IsNumeric(rt))
        return mismatch();

    // The operator / gives a Double even for two integers: 6 / 3 is 2.0.
    const bool real = op == TTok::Slash || IsReal(lt) || IsReal(rt);
    if (real) {
        TOp code = opAddF;
        switch (op) {
        case TTok::Plus:
            code = opAddF;
            break;
        case TTok::Minus:
            code = opSubF;
            break;
        case TTok::Star:
            code = opMulF;
            break;
        case TTok::Slash:
            code = opDivF;
            break;
        // Div, mod, shifts and the bitwise operators have no real form, so one real operand is
        // enough to reject them.
        default:
            return mismatch();
        }
        ToReal(left);
        if (left.Kind == TExp::Reloc)
            ToAnyReg(left);
        ToReal(right);
        if (left.Kind == TExp::Const && right.Kind == TExp::Const) {
            TArithError error = TArithError::None;
            const double r = RealOp(code, left.K.F, right.K.F, error);
            if (error != TArithError::None)
                FailAt(pos, ArithErrorText(error));
            return MakeRealConst(r, pos);
        }
        return finish(tDouble_, code);
    }

    TIntKind kind = IntResult(lt->Int, rt->Int);
    // The width of a shift depends on the left operand alone: an Integer shifted by an Int64 count
    // stays Integer, and a Byte is shifted as Integer.
    if (op == TTok::Shl || op == TTok::Shr)
        kind = IntResult(lt->Int, lt->Int);
    const TOp code = IntOpFor(op, kind);
    const TType* type = IntType(kind);
    if (left.Kind == TExp::Const && right.Kind == TExp::Const) {
        // Only a fully constant division is caught here; x div 0 with a variable x is compiled and
        // left to the instruction.
        if ((op == TTok::Div || op == TTok::Mod) && right.K.I == 0)
            FailAt(pos, "Division by zero");
        // Folding uses the very opcode that would have been emitted, so the width chosen above
        // applies to constants as well.
        return MakeConst(type, IntOp(code, left.K.I, right.K.I));
    }
    return finish(type, code);
}

TExp TScriptCompiler::Compare(TTok op, TExp left, TExp right, TSourcePos pos)
{
    emitPos_ = pos;
    const TType* lt = left.Type;
    const TType* rt = right.Type;
    if (left.Kind == TExp::Void || right.Kind == TExp::Void || !lt || !rt)
        FailAt(pos, "Expression expected");
    const int offset = CompareOffset(op);
    auto finish = [&](TOp code) {
        const uint32_t l = ToAnyReg(left);
        const uint32_t r = ToAnyReg(right);
        FreeExp(right);
        FreeExp(left);
        emitPos_ = pos;
        return MakeReloc(tBoolean_, code, l, r);
    };
    const bool bothConst = left.Kind == TExp::Const && right.Kind == TExp::Const;

    // One real operand makes the comparison real: the other side is converted, with the left
    // settled before the right, as in Arithmetic.
    if (IsNumeric(lt) && IsNumeric(rt)) {
        if (IsReal(lt) || IsReal(rt)) {
            ToReal(left);
            if (left.Kind == TExp::Reloc)
                ToAnyReg(left);
            ToReal(right);
            const auto code = static_cast<TOp>(opEqF + offset);
            if (bothConst)
                return MakeConst(tBoolean_, RealCompare(code, left.K.F, right.K.F));
            return finish(code);
        }
        // The kinds need no common width here: a single opcode family covers all integers, and
        // constants are passed as int64_t, so Cardinal 4294967295 and Integer -1 are different.
        const auto code = static_cast<TOp>(opEq + offset);
        if (bothConst)
            return MakeConst(tBoolean_, IntOp(code, left.K.I, right.K.I));
        return finish(code);
    }
    if ((lt->Kind == TTypeKind::Char && rt->Kind == TTypeKind::Char) ||
        (lt->Kind == TTypeKind::Boolean && rt->Kind == TTypeKind::Boolean)) {
        const auto code = static_cast<TOp>(opEq + offset);
        if (bothConst)
            return MakeConst(tBoolean_, IntOp(code, left.K.I, right.K.I));
        return finish(code);
    }
    // Two Chars were handled above by their codes, so at least one side is a String here, and a
    // Char on the other side is widened to match.
    if (IsStringLike(lt) && IsStringLike(rt)) {
        ToStringValue(left);
        if (left.Kind == TExp::Reloc)
            ToAnyReg(left);
        ToStringValue(right);
        const auto code = static_cast<TOp>(opEqS + offset);
        if (bothConst) {
            // compare returns a negative number, zero or a positive number, and testing that
            // against 0 with the integer opcode answers each operator: for 'abc' < 'abd' it is
            // negative, and negative < 0 is true.
            const int cmp = left.K.S->compare(*right.K.S);
            return MakeConst(tBoolean_, IntOp(static_cast<TOp>(opEq + offset), cmp, 0));
        }
        return finish(code);
    }
    FailAt(pos, "Incompatible types: '" + TypeName(lt) + "' and '" + TypeName(rt) + "'");
}

TExp TScriptCompiler::Unary(TTok op, TExp e, TSourcePos pos)
{
    emitPos_ = pos;
    const TType* t = e.Type;
    if (e.Kind == TExp::Void || !t)
        FailAt(pos, "Expression expected");
    auto finish = [&](const TType* type, TOp code) {
        const uint32_t r = ToAnyReg(e);
        FreeExp(e);
        emitPos_ = pos;
        return MakeReloc(type, code, r, 0);
    };
    if (op == TTok::Plus) {
        if (!IsNumeric(t))
            FailAt(pos, "Operator not applicable to '" + TypeName(t) + "'");
        return e;
    }
    if (op == TTok::Minus) {
        if (IsReal(t)) {
            if (e.Kind == TExp::Const)
                return MakeRealConst(-e.K.F, pos);
            return finish(tDouble_, opNegF);
        }
        if (IsInteger(t)) {
            // The negative of a large Cardinal does not fit 32 bits: -4294967295 needs Int64. Byte
            // and Word fit after negation in Integer, like the signed narrow kinds.
            const bool wide = t->Int == TIntKind::Int64 || t->Int == TIntKind::Cardinal;
            const TType* type = IntType(wide ? TIntKind::Int64 : TIntKind::Integer);
            // The negation is done in 64 bits first, where the smallest Integer has a positive
            // counterpart, and Wrap32 then brings the result back to the Integer width.
            if (e.Kind == TExp::Const)
                return MakeConst(type, wide ? NegWrap64(e.K.I) : Wrap32(NegWrap64(e.K.I)));
            return finish(type, wide ? opNeg64 : opNeg32);
        }
        FailAt(pos, "Operator not applicable to '" + TypeName(t) + "'");
    }
    // not
    if (t->Kind == TTypeKind::Boolean) {
        if (e.Kind == TExp::Const)
            return MakeConst(tBoolean_, e.K.I == 0);
        return finish(tBoolean_, opNotB);
    }
    if (IsInteger(t)) {
        // Inverting sets the upper half of the 64-bit value too: ~0 is -1, which WrapU32 turns
        // into 4294967295. The signed kinds need no such step, because the inverse of a value in
        // range is in range.
        if (t->Int == TIntKind::Cardinal) {
            if (e.Kind == TExp::Const)
                return MakeConst(t, WrapU32(~e.K.I));
            return finish(t, opNotU32);
        }
        // Byte and Word widen to Integer here, so not applied to a Byte of 5 gives -6, not 250.
        const TType* type =
            IntType(t->Int == TIntKind::Int64 ? TIntKind::Int64 : TIntKind::Integer);
        if (e.Kind == TExp::Const)
            return MakeConst(type, ~e.K.I);
        return finish(type, opNot);
    }
    FailAt(pos, "Operator not applicable to '" + TypeName(t) + "'");
}

TExp TScriptCompiler::ParseFactor()
{
    TNesting nesting(*this);
    const TSourcePos pos = lex_.Pos();
    switch (lex_.Kind()) {
    case TTok::Int: {
        const int64_t value = lex_.Current().Int;
        lex_.Next();
        // A literal above 2147483647 is Int64 and not Cardinal, so 3000000000 makes the operation
        // around it work in 64 bits.
        const bool small = value >= INT32_MIN && value <= INT32_MAX;
        return MakeConst(IntType(small ? TIntKind::Integer : TIntKind::Int64), value);
    }
    case TTok::Float: {
        const double value = lex_.Current().Float;
        lex_.Next();
        return MakeRealConst(value, pos);
    }
    case TTok::Str: {
        std::u32string value = lex_.Current().Str;
        lex_.Next();
        // One character is a Char, which becomes a String where one is required. It returns
        // without reading selectors, so such a literal cannot be indexed.
        if (value.size() == 1)
            return MakeConst(tChar_, value[0]);
        TExp e = MakeStringConst(std::move(value), pos);
        return ParseSelectors(std::move(e));
    }
    case TTok::LParen: {
        lex_.Next();
        TExp e = ParseExpression();
        Expect(TTok::RParen);
        // Parentheses yield a value: (x) cannot be assigned to and (f) no longer counts as a call.
        // Selectors after the closing parenthesis are not read here.
        e.Var = false;
        e.Call = false;
        return e;
    }
    case TTok::Not:
    case TTok::Minus:
    case TTok::Plus: {
        const TTok op = lex_.Kind();
        lex_.Next();
        // An operator in this position takes just one factor: a * -b negates b alone, and not a
        // and b means (not a) and b.
        return Unary(op, ParseFactor(), pos);
    }
    case TTok::Ident: {
        TExp e = ParseDesignator(false);
        // A routine without a result leaves Void, which is rejected here because a factor needs a
        // value.
        if (e.Kind == TExp::Void)
            FailAt(pos, "Expression expected");
        return e;
    }
    default:
        FailExpected("Expression");
    }
}

TExp TScriptCompiler::ParseDesignator(bool forAssignment)
{
    const TSourcePos pos = lex_.Pos();
    std::string key;
    const std::string name = ExpectIdent(key);
    const TSymbol* sym = Lookup(key);
    if (!sym)
        FailAt(pos, "Unknown identifier '" + name + "'");
    emitPos_ = pos;
    switch (sym->Kind) {
    case TSymKind::Const: {
        TExp e;
        e.Kind = TExp::Const;
        e.Type = sym->Type;
        e.K = sym->Value;
        // Constants of other types take no selectors, so a following bracket or dot is left for
        // the caller.
        if (e.Type->Kind == TTypeKind::String)
            return ParseSelectors(std::move(e));
        return e;
    }
    case TSymKind::Type:
        if (lex_.Kind() == TTok::LParen)
            FailAt(pos, "Type casts are not supported");
        FailAt(pos, "Expression expected but type '" + name + "' found");
    case TSymKind::Var: {
        TExp e;
        e.Kind = TExp::InReg;
        e.Type = sym->Type;
        e.Reg = sym->Reg;
        // The expression refers to the variable's own register; no code is emitted until the value
        // is used.
        e.Var = true;
        return ParseSelectors(std::move(e));
    }
    case TSymKind::Routine: {
        const TRoutineInfo& routine = *routines_[sym->Routine];
        // Inside its own body, a function's name directly before := means the result register. In
        // every other position it is a call, so F := F(n - 1) recurses on the right and stores on
        // the left.
        if (forAssignment && current_ == &routine && routine.Result &&
            lex_.Kind() == TTok::Assign) {
            TExp e;
            e.Kind = TExp::InReg;
            e.Type = routine.Result;
            e.Reg = resultReg_;
            e.Var = true;
            return e;
        }
        return ParseSelectors(CallRoutine(routine, pos));
    }
    case TSymKind::System:
        // Numbers from sysTable upwards are positions in the routine table after the subtraction;
        // the lower ones are handled one by one in CallSpecial.
        if (sym->System >= sysTable)
            return ParseSelectors(CallSystemTable(sym->System - sysTable, pos));
        return ParseSelectors(CallSpecial(sym->System, pos));
    }
    FailAt(pos, "Unknown identifier '" + name + "'");
}

// Collects steps on e without loading anything: the root stays in its register, and the whole path
// is turned into code when the place is read or written. Var is left as it was, so the root
// decides whether the path can be assigned to.
TExp TScriptCompiler::ParseSelectors(TExp e)
{
    for (;;) {
        const TSourcePos pos = lex_.Pos();
        if (lex_.Kind() == TTok::LBracket) {
            lex_.Next();
            // The loop over commas makes a[i, j] the same as a[i][j]: each index adds a step, and
            // the next one is checked against the element type just reached.
            do {
                const TType* t = e.Type;
                if (e.Kind == TExp::Void || !t)
                    FailAt(pos, "Array type required");
                const bool isString = t->Kind == TTypeKind::String;
                if (!isString && t->Kind != TTypeKind::StaticArray &&
                    t->Kind != TTypeKind::DynamicArray)
                    FailAt(pos, "Array type required");
                // A constant string or a pending call result needs a register to serve as the root
                // of the path.
                if (e.Kind != TExp::InReg && e.Kind != TExp::Place)
                    ToAnyReg(e);
                if (e.Kind == TExp::InReg) {
                    e.Kind = TExp::Place;
                    // e.Type moves on with each step, so the type of the root is kept here;
                    // FreeExp needs it to release the root register in the right bank.
                    e.RootType = t;
                }
                const TSourcePos indexPos = lex_.Pos();
                TExp index = ParseExpression();
                emitPos_ = indexPos;
                const TType* it = index.Type;
                TStep step;
                step.Container = t;
                if (t->Kind == TTypeKind::StaticArray) {
                    // Any integer kind may index an integer range. Other index types must match in
                    // kind, so an array indexed by Char accepts only a Char.
                    const bool ok = t->IndexType->Kind == TTypeKind::Integer
                                        ? IsInteger(it)
                                        : it && it->Kind == t->IndexType->Kind;
                    if (!ok)
                        FailAt(indexPos, "Incompatible types: '" + TypeName(t->IndexType) +
                                             "' and '" + TypeName(it) + "'");
                    // Static bounds are known now, so for array[1..10] a constant 11 fails to
                    // compile. Constant indexes into strings and dynamic arrays are not checked at
                    // this point, since their lengths are not part of the type.
                    if (index.Kind == TExp::Const && (index.K.I < t->Low || index.K.I > t->High))
                        FailAt(indexPos, "Constant index out of range");
                } else if (!IsInteger(it)) {
                    FailAt(indexPos, "Incompatible types: 'Integer' and '" + TypeName(it) + "'");
                }
                step.Kind = isString ? TStep::Char : TStep::Index;
                step.Pos = indexPos;
                // The index is settled before the next selector is parsed, and its register stays
                // taken until FreeExp releases the place.
                step.Operand = ToAnyReg(index);
                // An indexed string yields a Char, which is neither an array nor a record, so a
                // further bracket or dot is an error.
                step.Result = isString ? tChar_ : t->Element;
                e.Steps.push_back(step);
                e.Type = step.Result;
                // Selecting from a call's result gives a value, so the expression no longer counts
                // as a bare call.
                e.Call = false;
            } while (Accept(TTok::Comma));
            Expect(TTok::RBracket);
        } else if (lex_.Kind() == TTok::Dot) {
            lex_.Next();
            const TSourcePos fieldPos = lex_.Pos();
            std::string key;
            const std::string name = ExpectIdent(key);
            const TType* t = e.Type;
            if (e.Kind == TExp::Void || !t || t->Kind != TTypeKind::Record)
                FailAt(pos, "Record type required");
            const auto it = t->FieldIndex.find(key);
            if (it == t->FieldIndex.end())
                FailAt(fieldPos, "Unknown field '" + name + "'");
            const TField& field = t->Fields[it->second];
            if (e.Kind != TExp::InReg && e.Kind != TExp::Place)
                ToAnyReg(e);
            if (e.Kind == TExp::InReg) {
                e.Kind = TExp::Place;
                e.RootType = t;
            }
            TStep step;
            step.Kind = TStep::Field;
            // This is the field's number, fixed at compile time, and not a register; code that
            // frees or emits steps must look at Kind first.
            step.Operand = field.Index;
            step.Container = t;
            step.Result = field.Type;
            step.Pos = fieldPos;
            e.Steps.push_back(step);
            e.Type = field.Type;
            e.Call = false;
        } else {
            return e;
        }
    }
}

}  // namespace oxscript
