// Statements. Every statement and every turn of a loop counts one step when it runs; the
// registers a statement used for temporary values are free again after it.

#include <algorithm>

#include "mod/oxelScript/ScriptCompilerImpl.h"

namespace oxscript {

// Dispatches on the first token and leaves the lexer on the token after the statement. The
// register state is saved per bank before and put back after, so the parsers called from here may
// leave temporaries unreleased.
void TScriptCompiler::ParseStatement()
{
    TNesting nesting(*this);
    uint32_t saved[3];
    SaveRegs(saved);
    const size_t start = Pc();
    emitPos_ = lex_.Pos();
    switch (lex_.Kind()) {
    case TTok::Begin:
        ParseCompound();
        break;
    case TTok::If:
        ParseIf();
        break;
    case TTok::Case:
        ParseCase();
        break;
    case TTok::For:
        ParseFor();
        break;
    case TTok::While:
        ParseWhile();
        break;
    case TTok::Repeat:
        ParseRepeat();
        break;
    case TTok::Ident:
        ParseSimpleStatement();
        break;
    // These tokens are not consumed: the caller needs them to end its list, loop or branch. This
    // is what allows "a;;b" and a semicolon before END.
    case TTok::Semicolon:
    case TTok::End:
    case TTok::Until:
    case TTok::Else:
        break;  // the empty statement
    default:
        FailExpected("Statement");
    }
    RestoreRegs(saved);
    // An empty statement emits nothing, and then there is no instruction at start to mark. For a
    // compound, the first instruction also starts its first inner statement; the mark is simply
    // set twice and counts once.
    if (Pc() > start)
        prog_->Code[start].Step = 1;
}

void TScriptCompiler::ParseCompound()
{
    Expect(TTok::Begin);
    ParseStatementList(TTok::End);
    Expect(TTok::End);
}

// Leaves the end token for the caller to consume. A list has at least one statement, possibly
// empty, and any other token after a statement is reported as a missing semicolon.
void TScriptCompiler::ParseStatementList(TTok end)
{
    ParseStatement();
    while (Accept(TTok::Semicolon))
        ParseStatement();
    if (lex_.Kind() != end)
        FailExpected("';'");
}

// An assignment and a call both begin with a designator, so it is parsed first and the next token
// decides between them.
void TScriptCompiler::ParseSimpleStatement()
{
    const TSourcePos pos = lex_.Pos();
    TExp target = ParseDesignator(true);
    if (lex_.Kind() == TTok::Assign) {
        const TSourcePos assignPos = lex_.Pos();
        lex_.Next();
        TExp value = ParseExpression();
        // Parsing the right side may have moved emitPos_, so the store is tied to the ":=" again.
        emitPos_ = assignPos;
        AssignTo(target, value, assignPos);
        return;
    }
    // Without an assignment only a call has an effect worth a statement; a bare "x;" is refused
    // here.
    if (!target.Call)
        FailAt(pos, "Statement expected but expression found");
    if (target.Kind == TExp::Reloc)
        ToAnyReg(target);  // a value nobody reads, computed all the same
    FreeExp(target);
}

// Adds to jumps whatever must be patched to the false branch. A constant condition needs no test:
// True adds nothing, False adds a plain jump. Targets are 0 until the caller patches them.
void TScriptCompiler::JumpIfFalse(TExp cond, std::vector<size_t>& jumps, TSourcePos pos)
{
    if (!cond.Type || cond.Type->Kind != TTypeKind::Boolean)
        FailAt(pos, "Boolean expression expected");
    emitPos_ = pos;
    if (cond.Kind == TExp::Const) {
        if (cond.K.I == 0)
            jumps.push_back(Emit(opJmp, 0, 0, 0));
        return;
    }
    const uint32_t r = ToAnyReg(cond);
    FreeExp(cond);
    jumps.push_back(Emit(opJf, 0, r, 0));
}

// An else-if chain is a sequence of branches, however long: each "if" after an "else" is
// compiled here as the statement it is, the same code as by recursion, without nesting deeper.
void TScriptCompiler::ParseIf()
{
    // For "if a then x else if b then y else z" the code is: test a, x, jump to end, test b, y,
    // jump to end, z. A false a goes to the test of b, and a false b goes to z.
    std::vector<size_t> toEnd;
    std::vector<size_t> chained;  // where the code of each "if" after an "else" starts
    for (;;) {
        lex_.Next();
        const TSourcePos pos = lex_.Pos();
        TExp cond = ParseExpression();
        Expect(TTok::Then);
        std::vector<size_t> toElse;
        JumpIfFalse(std::move(cond), toElse, pos);
        ParseStatement();
        if (!Accept(TTok::Else)) {
            PatchHere(toElse);
            break;
        }
        emitPos_ = pos;
        // Must be emitted before toElse is patched, so that a false condition lands behind this
        // jump and not on it, which would skip the else part.
        toEnd.push_back(Emit(opJmp, 0, 0, 0));
        PatchHere(toElse);
        if (lex_.Kind() != TTok::If) {
            ParseStatement();
            break;
        }
        chained.push_back(Pc());
        emitPos_ = lex_.Pos();
    }
    PatchHere(toEnd);
    // Each chained "if" is a statement and counts its step, as ParseStatement would mark it.
    for (const size_t start : chained)
        if (Pc() > start)
            prog_->Code[start].Step = 1;
}

// The condition sits at the top and is computed again each turn. Breaks and Continues are
// collected in the last entry of loops_; inner loops remove their own entries, so after the body
// it is this loop's again.
void TScriptCompiler::ParseWhile()
{
    lex_.Next();
    const size_t top = Pc();
    const TSourcePos pos = lex_.Pos();
    TExp cond = ParseExpression();
    Expect(TTok::Do);
    std::vector<size_t> exits;
    JumpIfFalse(std::move(cond), exits, pos);
    loops_.emplace_back();
    ParseStatement();
    emitPos_ = pos;
    const size_t back = Emit(opJmp, 0, 0, static_cast<uint32_t>(top));
    // The closing jump counts a step even when the body is empty: "while True do ;" compiles to a
    // single jump to itself, and every turn is still counted.
    prog_->Code[back].Step = 1;
    PatchHere(exits);
    PatchHere(loops_.back().Breaks);
    for (size_t at : loops_.back().Continues)
        PatchJump(at, top);
    loops_.pop_back();
}

// The body comes before the test, so it runs at least once. "until True" needs no jump back, and
// "until False" becomes a plain one.
void TScriptCompiler::ParseRepeat()
{
    lex_.Next();
    const size_t top = Pc();
    loops_.emplace_back();
    ParseStatementList(TTok::Until);
    Expect(TTok::Until);
    const size_t test = Pc();
    const TSourcePos pos = lex_.Pos();
    TExp cond = ParseExpression();
    if (!cond.Type || cond.Type->Kind != TTypeKind::Boolean)
        FailAt(pos, "Boolean expression expected");
    emitPos_ = pos;
    if (cond.Kind == TExp::Const) {
        if (cond.K.I == 0)
            prog_->Code[Emit(opJmp, 0, 0, static_cast<uint32_t>(top))].Step = 1;
    } else {
        const uint32_t r = ToAnyReg(cond);
        FreeExp(cond);
        prog_->Code[Emit(opJf, 0, r, static_cast<uint32_t>(top))].Step = 1;
    }
    PatchHere(loops_.back().Breaks);
    // Continue goes to the condition, not to top, so that it can still end the loop.
    for (size_t at : loops_.back().Continues)
        PatchJump(at, test);
    loops_.pop_back();
}

// The code is: set the variable, compute the limit, skip if already past it, body, then one
// instruction that steps and jumps back. A limit that is not constant is copied to its own
// temporary, so with "for i := 1 to n" a change of n in the body does not alter the number of
// turns.
void TScriptCompiler::ParseFor()
{
    lex_.Next();
    const TSourcePos pos = lex_.Pos();
    std::string key;
    const std::string name = ExpectIdent(key);
    const TSymbol* sym = Lookup(key);
    if (!sym)
        FailAt(pos, "Unknown identifier '" + name + "'");
    if (sym->Kind != TSymKind::Var || !IsOrdinal(sym->Type))
        FailAt(pos, "Ordinal variable required");
    const uint32_t var = sym->Reg;
    const TType* type = sym->Type;
    Expect(TTok::Assign);
    const TSourcePos startPos = lex_.Pos();
    TExp start = ParseExpression();
    Coerce(start, type, startPos);
    emitPos_ = pos;
    // The variable is set before the limit is computed, so "for i := 5 to i + 3" runs to 8.
    ToReg(start, var);
    const bool down = lex_.Kind() == TTok::Downto;
    if (!Accept(TTok::To) && !Accept(TTok::Downto))
        FailExpected("TO");
    const TSourcePos limitPos = lex_.Pos();
    TExp limit = ParseExpression();
    Coerce(limit, type, limitPos);
    // The limit is evaluated once and kept for the whole loop.
    const uint32_t limitReg = limit.Kind == TExp::Const ? ToAnyReg(limit) : ToNewTemp(limit);
    Expect(TTok::Do);
    emitPos_ = pos;
    const size_t prep = Emit(down ? opForDown : opForUp, var, limitReg, 0);
    const size_t body = Pc();
    loops_.emplace_back();
    ParseStatement();
    emitPos_ = pos;
    // Compares before stepping: for 1 to 3 the variable goes 1, 2, 3, and at 3 the loop ends
    // without another increment. A limit at the top of the type's range therefore cannot overflow
    // the variable.
    const size_t loop =
        Emit(down ? opLoopDown : opLoopUp, var, limitReg, static_cast<uint32_t>(body));
    prog_->Code[loop].Step = 1;
    PatchJump(prep, Pc());
    PatchHere(loops_.back().Breaks);
    // Continue must reach the stepping instruction; a jump to body would repeat the turn with the
    // same value.
    for (size_t at : loops_.back().Continues)
        PatchJump(at, loop);
    loops_.pop_back();
}

// Tests the labels in source order, each group followed by its statement. The selector is computed
// once and its register is held through all the tests; no test runs after a branch body, as each
// body ends with a jump out.
void TScriptCompiler::ParseCase()
{
    lex_.Next();
    const TSourcePos pos = lex_.Pos();
    TExp selector = ParseExpression();
    if (!IsOrdinal(selector.Type))
        FailAt(pos, "Ordinal type required");
    const TType* type = selector.Type;
    const uint32_t sel = ToAnyReg(selector);
    Expect(TTok::Of);

    struct TLabel {
        int64_t Low;
        int64_t High;
        TSourcePos Pos;
    };
    std::vector<TLabel> labels;
    std::vector<size_t> ends;
    auto label = [&](TSourcePos at) {
        const TType* t = nullptr;
        const TConstValue v = ParseConstant(t);
        // Integer kinds may be mixed between selector and label, while other ordinals must be of
        // the same kind.
        const bool ok = IsInteger(type) ? IsInteger(t) : t && t->Kind == type->Kind;
        if (!ok)
            FailAt(at, "Incompatible types: '" + TypeName(type) + "' and '" + TypeName(t) + "'");
        return v.I;
    };
    while (lex_.Kind() != TTok::Else && lex_.Kind() != TTok::End) {
        std::vector<size_t> toBody;
        do {
            const TSourcePos at = lex_.Pos();
            const int64_t low = label(at);
            int64_t high = low;
            if (Accept(TTok::DotDot))
                high = label(lex_.Pos());
            if (low > high)
                FailAt(at, "Low bound exceeds high bound");
            labels.push_back({low, high, at});
            emitPos_ = at;
            const uint32_t t = AllocReg(TBank::Scalar);
            const uint32_t lowReg = ConstReg(MakeConst(IntType(TIntKind::Int64), low));
            // For "1, 5..7" with a selector of 6: the test for 1 fails, 6 >= 5 holds, 6 <= 7 holds
            // and jumps to the body. With 4, the lower test fails and skips the upper one, going
            // on to the next label.
            if (low == high) {
                Emit(opEq, t, sel, lowReg);
                toBody.push_back(Emit(opJt, 0, t, 0));
            } else {
                Emit(opGe, t, sel, lowReg);
                const size_t skip = Emit(opJf, 0, t, 0);
                Emit(opLe, t, sel, ConstReg(MakeConst(IntType(TIntKind::Int64), high)));
                toBody.push_back(Emit(opJt, 0, t, 0));
                PatchJump(skip, Pc());
            }
            FreeReg(TBank::Scalar, t);
        } while (Accept(TTok::Comma));
        Expect(TTok::Colon);
        // Reached when no label of the group matched; it passes over the body to the next group,
        // or to the else part after the last.
        const size_t next = Emit(opJmp, 0, 0, 0);
        PatchHere(toBody);
        ParseStatement();
        ends.push_back(Emit(opJmp, 0, 0, 0));
        PatchJump(next, Pc());
        // Without a semicolon this must be the last branch, so only ELSE or END can follow.
        if (!Accept(TTok::Semicolon))
            break;
    }
    if (Accept(TTok::Else))
        ParseStatementList(TTok::End);
    Expect(TTok::End);
    PatchHere(ends);

    // Once sorted by Low, comparing neighbours is enough: if each range starts after the one
    // before it ends, no two can overlap. With 1..5 and 3, the 3 is not above 5 and is reported.
    std::sort(labels.begin(), labels.end(),
              [](const TLabel& a, const TLabel& b) { return a.Low < b.Low; });
    for (size_t i = 1; i < labels.size(); ++i)
        if (labels[i].Low <= labels[i - 1].High)
            FailAt(labels[i].Pos, "Duplicate case label");
}

}  // namespace oxscript
