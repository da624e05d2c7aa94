/*
 * Turns script source into a TScriptProgram in a single pass. CompileScript checks the encoding,
 * then a TScriptCompiler declares the built-in names and parses declarations and bodies, emitting
 * code as it reads. The code of the routines therefore comes before that of the main block. The
 * parser methods share the lexer position, the symbol maps and the register counters free_, max_
 * and localsEnd_, which have to be reset before each routine and before the main block. Types live
 * in the compiler, while the program receives their shapes.
 */
#include "mod/oxelScript/ScriptCompiler.h"

#include "mod/oxelScript/ScriptCompilerImpl.h"
#include "mod/oxelScript/ScriptSystem.h"

namespace oxscript {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of
// multi-byte characters stay as they are. Keys built here must match those the lexer puts in Key.
std::string UpperKey(std::string_view name)
{
    std::string key(name);
    for (char& ch : key)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return key;
}

// Position of the first byte that is not part of a valid UTF-8 sequence; npos when none.
size_t FirstInvalidUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // n is the number of continuation bytes to come. C0 and C1 could only start overlong forms
        // of ASCII, and 80 to BF cannot start a character, so these fall through to the error
        // return.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            code = c & 0x07;
        } else {
            return i;
        }
        for (size_t k = 1; k <= n; ++k) {
            // A sequence cut off by the end of the text is reported at its lead byte, just like
            // one with a wrong continuation byte.
            if (i + k >= s.size())
                return i;
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return i;
            code = code << 6 | (cc & 0x3F);
        }
        // The lead byte does not rule out every bad value: E0 80 80 decodes to 0, below the
        // three-byte minimum 0x800, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
        const uint32_t minimum = n == 1 ? 0x80 : n == 2 ? 0x800 : 0x10000;
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return i;
        i += n + 1;
    }
    return std::string_view::npos;
}

// The offset counts bytes and must not exceed the length of s. Columns count characters:
// continuation bytes do not advance, so an error right after a two-byte letter that opens a line
// is reported at column 2.
TSourcePos PositionOf(std::string_view s, size_t offset)
{
    TSourcePos pos{1, 1};
    for (size_t i = 0; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\n') {
            ++pos.Line;
            pos.Col = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++pos.Col;
        }
    }
    return pos;
}

TExportKind ExportKindOf(const TType* t)
{
    switch (t->Kind) {
    case TTypeKind::Integer:
        return TExportKind::Integer;
    case TTypeKind::Boolean:
        return TExportKind::Boolean;
    case TTypeKind::Real:
        return TExportKind::Real;
    case TTypeKind::String:
        return TExportKind::String;
    case TTypeKind::Char:
        return TExportKind::Char;
    // Arrays and records end up here; as globals they still get a TGlobalVar entry, marked Skip.
    default:
        return TExportKind::Skip;
    }
}

}  // namespace

std::unique_ptr<TScriptProgram> CompileScript(std::string_view source)
{
    // This has to come first, so that the lexer and parser only work on well-formed UTF-8.
    const size_t bad = FirstInvalidUtf8(source);
    if (bad != std::string_view::npos)
        RaiseCompileError(PositionOf(source, bad), "Invalid UTF-8 text");
    TScriptCompiler compiler(source);
    return compiler.Compile();
}

// ---- types

TBank BankOf(const TType* type)
{
    // The type must not be null, which is why ParseRoutine tests Result before asking for its
    // bank.
    switch (type->Kind) {
    case TTypeKind::String:
        return TBank::String;
    case TTypeKind::StaticArray:
    case TTypeKind::DynamicArray:
    case TTypeKind::Record:
        return TBank::Composite;
    // Reals share this bank with integers, Booleans and Chars; ConstReg stores a real constant as
    // its 64-bit pattern.
    default:
        return TBank::Scalar;
    }
}

// A null type stands for the missing result of a procedure, as TypeName shows. This predicate and
// those after it answer false for null instead of dereferencing it.
bool IsInteger(const TType* t)
{
    return t && t->Kind == TTypeKind::Integer;
}

bool IsReal(const TType* t)
{
    return t && t->Kind == TTypeKind::Real;
}

bool IsNumeric(const TType* t)
{
    return IsInteger(t) || IsReal(t);
}

bool IsOrdinal(const TType* t)
{
    return t && (t->Kind == TTypeKind::Integer || t->Kind == TTypeKind::Boolean ||
                 t->Kind == TTypeKind::Char);
}

bool IsStringLike(const TType* t)
{
    return t && (t->Kind == TTypeKind::String || t->Kind == TTypeKind::Char);
}

bool SameType(const TType* a, const TType* b)
{
    // Aliases such as LongInt and Integer, or Extended and Double, share one TType and match here
    // already.
    if (a == b)
        return true;
    if (!a || !b || a->Kind != b->Kind)
        return false;
    switch (a->Kind) {
    case TTypeKind::Integer:
        return a->Int == b->Int;
    case TTypeKind::Real:
        return a->Single == b->Single;
    case TTypeKind::Boolean:
    case TTypeKind::Char:
    case TTypeKind::String:
        return true;
    // Dynamic arrays match by structure, so separately written copies of array of Integer are the
    // same type.
    case TTypeKind::DynamicArray:
        return SameType(a->Element, b->Element);
    // Static arrays and records match by identity alone, which was tested at the top: two
    // separately written array[0..3] of Integer are different types.
    default:
        return false;
    }
}

std::string TypeName(const TType* t)
{
    if (!t)
        return "procedure";
    return t->Name;
}

// types_ owns each type through a pointer, so the returned reference stays valid while nested
// types are added.
TType& TScriptCompiler::NewType(TTypeKind kind, std::string name)
{
    auto type = std::make_unique<TType>();
    type->Kind = kind;
    type->Name = std::move(name);
    TType& ref = *type;
    types_.push_back(std::move(type));
    return ref;
}

const TType* TScriptCompiler::IntType(TIntKind kind) const
{
    return tInts_[static_cast<int>(kind)];
}

// Gives a composite type its entry in the program's shape table. The element or field types must
// be finished before this call, because their Shape indexes are copied; an inner shape thus has a
// lower index than the one that contains it.
void TScriptCompiler::FinishComposite(TType& type)
{
    if (prog_->Shapes.size() >= 0xFFFF)
        Fail("Too many types");
    TShape shape;
    switch (type.Kind) {
    case TTypeKind::StaticArray:
    case TTypeKind::DynamicArray:
        shape.Kind =
            type.Kind == TTypeKind::StaticArray ? TShape::StaticArray : TShape::DynamicArray;
        shape.ElementBank = BankOf(type.Element);
        shape.ElementShape = type.Element->Shape;
        shape.Low = type.Low;
        // Both bounds belong to the array, so array[1..10] has length 10. A dynamic array has no
        // length of its own in the type and gets 0.
        shape.Length = type.Kind == TTypeKind::StaticArray ? type.High - type.Low + 1 : 0;
        break;
    default:
        shape.Kind = TShape::Record;
        for (const TField& field : type.Fields) {
            const auto bank = static_cast<int>(BankOf(field.Type));
            ++shape.FieldCount[bank];
            // Entries are added in field order, so entry n describes composite slot n as numbered
            // by ParseRecordType.
            if (BankOf(field.Type) == TBank::Composite)
                shape.CompositeFields.push_back(field.Type->Shape);
        }
        break;
    }
    type.Shape = static_cast<int32_t>(prog_->Shapes.size());
    prog_->Shapes.push_back(std::move(shape));
}

// ---- the compiler

TScriptCompiler::TScriptCompiler(std::string_view source) : lex_(source) {}

TScriptCompiler::TNesting::TNesting(TScriptCompiler& compiler) : compiler_(compiler)
{
    if (++compiler_.depth_ > kMaxNesting) {
        // An object whose constructor throws is never destroyed, so the increment must be undone
        // before Fail raises the error.
        --compiler_.depth_;
        compiler_.Fail("Nesting too deep");
    }
}

// Reports at the current token. Callers that have already read past the offending one save its
// position beforehand and use FailAt.
void TScriptCompiler::Fail(const std::string& text) const
{
    RaiseCompileError(lex_.Pos(), text);
}

void TScriptCompiler::FailAt(TSourcePos pos, const std::string& text) const
{
    RaiseCompileError(pos, text);
}

void TScriptCompiler::FailExpected(const std::string& what) const
{
    std::string found = TokenName(lex_.Kind());
    // For an identifier the message shows the name as written instead of the general token name.
    if (lex_.Kind() == TTok::Ident)
        found = "'" + lex_.Current().Text + "'";
    Fail(what + " expected but " + found + " found");
}

void TScriptCompiler::Expect(TTok kind)
{
    if (lex_.Kind() != kind)
        FailExpected(TokenName(kind));
    lex_.Next();
}

bool TScriptCompiler::Accept(TTok kind)
{
    if (lex_.Kind() != kind)
        return false;
    lex_.Next();
    return true;
}

std::string TScriptCompiler::ExpectIdent(std::string& key)
{
    if (lex_.Kind() != TTok::Ident)
        FailExpected("Identifier");
    // Text and Key are copied before Next replaces the current token.
    std::string name = lex_.Current().Text;
    key = lex_.Current().Key;
    lex_.Next();
    return name;
}

// Searches from the innermost scope outwards, so a script may reuse a built-in name such as Length
// for its own symbol. A pointer to a local symbol is valid only until ParseRoutine clears locals_.
const TSymbol* TScriptCompiler::Lookup(const std::string& key) const
{
    if (inRoutine_) {
        const auto it = locals_.find(key);
        if (it != locals_.end())
            return &it->second;
    }
    const auto g = globals_.find(key);
    if (g != globals_.end())
        return &g->second;
    const auto s = system_.find(key);
    if (s != system_.end())
        return &s->second;
    return nullptr;
}

void TScriptCompiler::Declare(const std::string& key, TSymbol symbol, TSourcePos pos)
{
    auto& scope = inRoutine_ ? locals_ : globals_;
    // Only the current scope is checked: a local may hide a global or a built-in name, but two
    // symbols of one scope may not share a key.
    if (scope.count(key))
        FailAt(pos, "Duplicate identifier '" + symbol.Name + "'");
    scope.emplace(key, std::move(symbol));
}

void TScriptCompiler::DeclareSystem()
{
    static const struct {
        const char* Name;
        TIntKind Kind;
    } ints[] = {{"Byte", TIntKind::Byte},         {"ShortInt", TIntKind::ShortInt},
                {"Word", TIntKind::Word},         {"SmallInt", TIntKind::SmallInt},
                {"Cardinal", TIntKind::Cardinal}, {"Integer", TIntKind::Integer},
                {"Int64", TIntKind::Int64}};
    // The three declaring helpers assign through operator[], so a later entry with the same key
    // replaces the earlier one without an error.
    auto declareType = [&](const char* name, const TType* type) {
        TSymbol sym;
        sym.Kind = TSymKind::Type;
        sym.Name = name;
        sym.Type = type;
        system_[UpperKey(name)] = sym;
    };
    for (const auto& i : ints) {
        TType& t = NewType(TTypeKind::Integer, i.Name);
        t.Int = i.Kind;
        // tInts_ is indexed by the TIntKind value, and IntType depends on this loop having filled
        // the slot for each kind it is asked for.
        tInts_[static_cast<int>(i.Kind)] = &t;
        declareType(i.Name, &t);
    }
    // An alias points to the existing type instead of making a new one, so error messages about a
    // LongInt value say Integer.
    declareType("LongInt", IntType(TIntKind::Integer));
    TType& single = NewType(TTypeKind::Real, "Single");
    single.Single = true;
    tSingle_ = &single;
    tDouble_ = &NewType(TTypeKind::Real, "Double");
    tBoolean_ = &NewType(TTypeKind::Boolean, "Boolean");
    tChar_ = &NewType(TTypeKind::Char, "Char");
    tString_ = &NewType(TTypeKind::String, "String");
    declareType("Single", tSingle_);
    // All three names give the same 64-bit type; Single alone has a type of its own.
    for (const char* name : {"Double", "Extended", "Real"})
        declareType(name, tDouble_);
    declareType("Boolean", tBoolean_);
    declareType("Char", tChar_);
    declareType("String", tString_);

    auto declareConst = [&](const char* name, const TType* type, int64_t value) {
        TSymbol sym;
        sym.Kind = TSymKind::Const;
        sym.Name = name;
        sym.Type = type;
        sym.Value.I = value;
        system_[UpperKey(name)] = sym;
    };
    declareConst("True", tBoolean_, 1);
    declareConst("False", tBoolean_, 0);
    declareConst("MaxInt", IntType(TIntKind::Integer), INT32_MAX);

    static const struct {
        const char* Name;
        TSpecial Id;
    } specials[] = {
        {"Length", sysLength},     {"SetLength", sysSetLength},
        {"Delete", sysDelete},     {"Insert", sysInsert},
        {"Inc", sysInc},           {"Dec", sysDec},
        {"Low", sysLow},           {"High", sysHigh},
        {"Ord", sysOrd},           {"Chr", sysChr},
        {"Odd", sysOdd},           {"Abs", sysAbs},
        {"Sqr", sysSqr},           {"Min", sysMin},
        {"Max", sysMax},           {"Pi", sysPi},
        {"Exit", sysExit},         {"Break", sysBreak},
        {"Continue", sysContinue},
    };
    auto declareSystem = [&](const char* name, int id) {
        TSymbol sym;
        sym.Kind = TSymKind::System;
        sym.Name = name;
        sym.System = id;
        system_[UpperKey(name)] = sym;
    };
    for (const auto& s : specials)
        declareSystem(s.Name, s.Id);
    // Table routines are numbered from sysTable upwards, so the id sysTable + 3 means
    // SystemRoutines()[3]. The ids of the special routines above must not reach into that range.
    for (int i = 0; i < SystemRoutineCount(); ++i)
        declareSystem(SystemRoutines()[i].Name, sysTable + i);
}

std::unique_ptr<TScriptProgram> TScriptCompiler::Compile()
{
    prog_ = std::make_unique<TScriptProgram>();
    DeclareSystem();
    // Slot 0 is reserved for the main block before parsing starts, so the script's own routines
    // are numbered from 1. The main block's entry point and frame size are filled in at the end.
    prog_->Routines.emplace_back();
    prog_->Routines[0].Name = "main";
    ParseProgram();
    // The program leaves the compiler here, so Compile can be called only once per object.
    return std::move(prog_);
}

void TScriptCompiler::ParseProgram()
{
    if (Accept(TTok::Program)) {
        std::string key;
        ExpectIdent(key);
        Expect(TTok::Semicolon);
    }
    if (lex_.Kind() == TTok::Uses)
        ParseUses();
    ParseDeclarations(true);

    // The last routine has left its own counts behind. The main block has no locals, since its
    // variables are global; with localsEnd_ at 0, each frame register it takes counts as a
    // temporary.
    for (int b = 0; b < 3; ++b)
        free_[b] = max_[b] = localsEnd_[b] = 0;
    current_ = nullptr;
    exits_.clear();
    // The routines have already emitted their code, so the main block does not start at
    // instruction 0 unless the script declares none.
    prog_->Routines[0].Entry = static_cast<uint32_t>(Pc());
    if (lex_.Kind() != TTok::Begin)
        FailExpected("BEGIN");
    ParseCompound();
    // Jumps collected in exits_ are aimed at the opHalt emitted next, so nothing may be emitted in
    // between.
    PatchHere(exits_);
    Emit(opHalt, 0, 0, 0);
    // The frame size can be read only after the body, because max_ grows while temporaries are
    // allocated.
    Expect(TTok::Dot);
    for (int b = 0; b < 3; ++b)
        prog_->Routines[0].FrameSize[b] = max_[b];
}

void TScriptCompiler::ParseUses()
{
    lex_.Next();
    do {
        const TSourcePos pos = lex_.Pos();
        std::string key;
        const std::string name = ExpectIdent(key);
        // System is the one accepted unit, and naming it changes nothing, as its symbols are
        // declared beforehand.
        if (key != "SYSTEM")
            FailAt(pos, "Unit \"" + name + "\" not found.");
    } while (Accept(TTok::Comma));
    Expect(TTok::Semicolon);
}

// Sections may come in any order and repeat. The loop stops at the first token that opens none of
// them, and the caller then checks that it is BEGIN.
void TScriptCompiler::ParseDeclarations(bool global)
{
    for (;;) {
        switch (lex_.Kind()) {
        case TTok::Const:
            ParseConstSection();
            break;
        case TTok::Type:
            ParseTypeSection();
            break;
        case TTok::Var:
            ParseVarSection(global);
            break;
        case TTok::Procedure:
        case TTok::Function:
            // A routine inside another would overwrite the single set of locals, register counters
            // and exit jumps, and Routines.back() would no longer be the outer routine.
            if (!global)
                Fail("Nested routines are not supported");
            ParseRoutine(lex_.Kind() == TTok::Function);
            break;
        default:
            return;
        }
    }
}

// Accepts any expression that ParseExpression reduces to a constant. The type is handed back
// through the parameter, and it decides which member of the value is meaningful.
TConstValue TScriptCompiler::ParseConstant(const TType*& type)
{
    const TSourcePos pos = lex_.Pos();
    TExp e = ParseExpression();
    if (e.Kind != TExp::Const)
        FailAt(pos, "Constant expression expected");
    type = e.Type;
    return e.K;
}

void TScriptCompiler::ParseConstSection()
{
    lex_.Next();
    do {
        const TSourcePos pos = lex_.Pos();
        std::string key;
        TSymbol sym;
        sym.Kind = TSymKind::Const;
        sym.Name = ExpectIdent(key);
        if (lex_.Kind() == TTok::Colon)
            Fail("Typed constants are not supported");
        Expect(TTok::Eq);
        sym.Value = ParseConstant(sym.Type);
        Expect(TTok::Semicolon);
        // Declared only after its value has been parsed, so the name is not yet visible inside its
        // own expression.
        Declare(key, std::move(sym), pos);
    } while (lex_.Kind() == TTok::Ident);
}

void TScriptCompiler::ParseTypeSection()
{
    lex_.Next();
    do {
        const TSourcePos pos = lex_.Pos();
        std::string key;
        TSymbol sym;
        sym.Kind = TSymKind::Type;
        sym.Name = ExpectIdent(key);
        Expect(TTok::Eq);
        sym.Type = ParseType();
        // ParseRecordType names each record "record", and the first type declaration gives it its
        // real name. With T = record ... end and then U = T, the type stays T, because its name no
        // longer matches.
        if (sym.Type->Name == "record")
            const_cast<TType*>(sym.Type)->Name = sym.Name;
        Expect(TTok::Semicolon);
        // The name becomes known only here, so a record cannot contain a field of its own type.
        Declare(key, std::move(sym), pos);
    } while (lex_.Kind() == TTok::Ident);
}

void TScriptCompiler::ParseVarSection(bool global)
{
    lex_.Next();
    do {
        // The names come before their type, so they are gathered first together with the positions
        // needed for a duplicate error.
        std::vector<std::pair<std::string, TSourcePos>> names;
        std::vector<std::string> keys;
        do {
            names.emplace_back(std::string(), lex_.Pos());
            keys.emplace_back();
            names.back().first = ExpectIdent(keys.back());
        } while (Accept(TTok::Comma));
        Expect(TTok::Colon);
        const TType* type = ParseType();
        Expect(TTok::Semicolon);
        const TBank bank = BankOf(type);
        for (size_t i = 0; i < names.size(); ++i) {
            TSymbol sym;
            sym.Kind = TSymKind::Var;
            sym.Name = names[i].first;
            sym.Type = type;
            if (global) {
                const uint32_t index = AllocGlobal(bank);
                // The register carries the kGlobal flag, while TGlobalVar keeps the plain index
                // within the bank.
                sym.Reg = index | kGlobal;
                TGlobalVar var;
                var.Name = sym.Name;
                var.Export = ExportKindOf(type);
                var.Bank = bank;
                var.Index = index;
                var.Shape = type->Shape;
                prog_->Globals.push_back(std::move(var));
            } else {
                sym.Reg = AllocReg(bank);
                // Shapes are listed in the order the registers are handed out. Routines.back() is
                // the routine being compiled, since nested ones are refused.
                if (bank == TBank::Composite)
                    prog_->Routines.back().CompositeLocals.push_back(type->Shape);
            }
            Declare(keys[i], std::move(sym), names[i].second);
        }
    } while (lex_.Kind() == TTok::Ident);
}

void TScriptCompiler::ParseParams(TRoutineInfo& info)
{
    Expect(TTok::LParen);
    if (Accept(TTok::RParen))
        return;
    do {
        const bool isVar = Accept(TTok::Var);
        // CONST is accepted but not recorded, so such a parameter is treated like one passed by
        // value.
        if (!isVar)
            Accept(TTok::Const);
        std::vector<std::string> names;
        do {
            std::string key;
            // The key is dropped here; ParseRoutine rebuilds it with UpperKey when it declares the
            // parameters.
            names.push_back(ExpectIdent(key));
        } while (Accept(TTok::Comma));
        Expect(TTok::Colon);
        const TType* type = ParseType();
        for (std::string& name : names)
            info.Params.push_back({std::move(name), type, isVar});
    } while (Accept(TTok::Semicolon));
    Expect(TTok::RParen);
}

// Compiles one routine from header to closing semicolon. The header is read while inRoutine_ is
// still false, so its types are looked up among globals and built-ins, and the routine's own name
// is declared as a global.
void TScriptCompiler::ParseRoutine(bool isFunction)
{
    lex_.Next();
    const TSourcePos pos = lex_.Pos();
    std::string key;
    auto info = std::make_unique<TRoutineInfo>();
    info->Name = ExpectIdent(key);
    info->Index = static_cast<uint32_t>(prog_->Routines.size());
    if (lex_.Kind() == TTok::LParen)
        ParseParams(*info);
    if (isFunction) {
        Expect(TTok::Colon);
        info->Result = ParseType();
    }
    Expect(TTok::Semicolon);
    if (lex_.Kind() == TTok::Ident && lex_.Current().Key == "FORWARD")
        Fail("Forward declarations are not supported");

    TSymbol sym;
    sym.Kind = TSymKind::Routine;
    sym.Name = info->Name;
    // This indexes routines_, which has no entry for the main block, and so is one less than
    // info->Index: the first routine has 0 here and 1 there.
    sym.Routine = static_cast<uint32_t>(routines_.size());
    // Declaring the routine before its body is parsed lets it call itself.
    Declare(key, std::move(sym), pos);
    // The reference stays valid after the move, because only the pointer changes hands and the
    // object stays where it is.
    const TRoutineInfo& routine = *info;
    routines_.push_back(std::move(info));
    prog_->Routines.emplace_back();
    prog_->Routines.back().Name = routine.Name;

    // The frame: the result, the parameters, the locals, then temporaries.
    for (int b = 0; b < 3; ++b)
        free_[b] = max_[b] = localsEnd_[b] = 0;
    inRoutine_ = true;
    locals_.clear();
    current_ = &routine;
    if (routine.Result) {
        const TBank bank = BankOf(routine.Result);
        resultReg_ = AllocReg(bank);
        TSymbol result;
        result.Kind = TSymKind::Var;
        result.Name = "Result";
        result.Type = routine.Result;
        result.Reg = resultReg_;
        // Result enters the scope before the parameters, so a function parameter called Result is
        // refused as a duplicate. In a procedure the name is free.
        locals_.emplace("RESULT", std::move(result));
        TRoutine& r = prog_->Routines.back();
        r.HasResult = true;
        r.ResultBank = bank;
        r.ResultShape = routine.Result->Shape;
    }
    for (const TParamInfo& param : routine.Params) {
        TSymbol p;
        p.Kind = TSymKind::Var;
        p.Name = param.Name;
        p.Type = param.Type;
        p.Reg = AllocReg(BankOf(param.Type));
        // Parameter positions were not kept, so a duplicate is reported at the routine's name.
        Declare(UpperKey(param.Name), std::move(p), pos);
    }
    // Everything below FirstLocal is result or parameter. For F(a, b: Integer): Integer the scalar
    // bank holds Result in 0, a in 1 and b in 2, which makes FirstLocal 3.
    for (int b = 0; b < 3; ++b)
        prog_->Routines.back().FirstLocal[b] = free_[b];
    ParseDeclarations(false);
    // From here on, registers at or above localsEnd_ are temporaries that FreeReg may release, so
    // this must follow the last declaration and precede the body.
    for (int b = 0; b < 3; ++b)
        localsEnd_[b] = free_[b];

    prog_->Routines.back().Entry = static_cast<uint32_t>(Pc());
    exits_.clear();
    if (lex_.Kind() != TTok::Begin)
        FailExpected("BEGIN");
    ParseCompound();
    // Early exits land on the opRet emitted next, the same instruction the body reaches when it
    // runs to its end.
    PatchHere(exits_);
    Emit(opRet, 0, 0, 0);
    Expect(TTok::Semicolon);
    for (int b = 0; b < 3; ++b)
        prog_->Routines.back().FrameSize[b] = max_[b];
    // Back to global scope, so that the next declaration does not end up among the locals of this
    // routine.
    inRoutine_ = false;
    locals_.clear();
    current_ = nullptr;
}

// ---- types

const TType* TScriptCompiler::ParseType()
{
    // Element and field types recurse into this method, so the depth count keeps a long chain such
    // as array of array of ... from exhausting the stack.
    TNesting nesting(*this);
    switch (lex_.Kind()) {
    case TTok::Array:
        return ParseArrayType();
    case TTok::Record:
        return ParseRecordType();
    case TTok::Ident:
        return ParseTypeName();
    default:
        FailExpected("Type");
    }
}

const TType* TScriptCompiler::ParseTypeName()
{
    const TSourcePos pos = lex_.Pos();
    std::string key;
    const std::string name = ExpectIdent(key);
    const TSymbol* sym = Lookup(key);
    if (!sym)
        FailAt(pos, "Unknown identifier '" + name + "'");
    if (sym->Kind != TSymKind::Type)
        FailAt(pos, "Type expected but '" + name + "' found");
    return sym->Type;
}

const TType* TScriptCompiler::ParseArrayType()
{
    lex_.Next();
    struct TRange {
        int64_t Low;
        int64_t High;
        const TType* Index;
        TSourcePos Pos;
    };
    std::vector<TRange> ranges;
    if (Accept(TTok::LBracket)) {
        do {
            TRange range{0, 0, nullptr, lex_.Pos()};
            // Only a peek: when the name is not a type, the token is left in place for
            // ParseConstant, as in array[N..M].
            const TSymbol* sym = lex_.Kind() == TTok::Ident ? Lookup(lex_.Current().Key) : nullptr;
            if (sym && sym->Kind == TSymKind::Type) {
                lex_.Next();
                const TType* t = sym->Type;
                if (t->Kind == TTypeKind::Boolean) {
                    range = {0, 1, t, range.Pos};
                } else if (t->Kind == TTypeKind::Integer && t->Int <= TIntKind::SmallInt) {
                    static const int64_t bounds[4][2] = {
                        {0, 255}, {-128, 127}, {0, 65535}, {-32768, 32767}};
                    const auto k = static_cast<size_t>(t->Int);
                    range = {bounds[k][0], bounds[k][1], t, range.Pos};
                } else {
                    FailAt(range.Pos, "Array type too large");
                }
            } else {
                const TType* lowType = nullptr;
                const TType* highType = nullptr;
                range.Low = ParseConstant(lowType).I;
                Expect(TTok::DotDot);
                range.High = ParseConstant(highType).I;
                // Integer bounds may be of different kinds and then share Int64 as index type.
                // Boolean or Char bounds must both be of the same kind.
                const bool ints = IsInteger(lowType) && IsInteger(highType);
                if (!(ints || (IsOrdinal(lowType) && lowType->Kind == highType->Kind)))
                    FailAt(range.Pos, "Ordinal constants expected");
                range.Index = ints ? IntType(TIntKind::Int64) : lowType;
                if (range.Low > range.High)
                    FailAt(range.Pos, "Low bound exceeds high bound");
            }
            ranges.push_back(range);
        } while (Accept(TTok::Comma));
        Expect(TTok::RBracket);
    }
    Expect(TTok::Of);
    const TSourcePos elementPos = lex_.Pos();
    const TType* element = ParseType();
    // Each range adds one level and a dynamic array also adds one, so array[0..1, 0..2] needs two
    // levels on top of its element.
    if (element->Depth + static_cast<int>(std::max<size_t>(ranges.size(), 1)) > kMaxTypeDepth)
        FailAt(elementPos, "Type nesting too deep");
    if (ranges.empty()) {
        TType& t = NewType(TTypeKind::DynamicArray, "array of " + element->Name);
        t.Element = element;
        t.Depth = element->Depth + 1;
        FinishComposite(t);
        return &t;
    }
    const TType* type = element;
    // The last range is the innermost array. For array[0..1, 0..2] with one-cell elements, the
    // loop first builds array[0..2] with 3 cells, then wraps it in array[0..1] with 6.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        // Unsigned subtraction stays defined even when the bounds are the extremes of int64_t. The
        // span is one less than the element count: -5..5 gives 10, hence 11 elements. Testing it
        // alone first keeps a huge span out of the multiplication.
        const auto span = static_cast<uint64_t>(it->High) - static_cast<uint64_t>(it->Low);
        if (span >= static_cast<uint64_t>(kMaxStaticCells) ||
            static_cast<int64_t>(span + 1) * type->Cells > kMaxStaticCells)
            FailAt(it->Pos, "Array type too large");
        TType& t = NewType(TTypeKind::StaticArray,
                           Format("array[%lld..%lld] of ", static_cast<long long>(it->Low),
                                  static_cast<long long>(it->High)) +
                               type->Name);
        t.Element = type;
        t.IndexType = it->Index;
        t.Low = it->Low;
        t.High = it->High;
        t.Cells = static_cast<int64_t>(span + 1) * type->Cells;
        t.Depth = type->Depth + 1;
        FinishComposite(t);
        type = &t;
    }
    return type;
}

const TType* TScriptCompiler::ParseRecordType()
{
    const TSourcePos pos = lex_.Pos();
    lex_.Next();
    TType& t = NewType(TTypeKind::Record, "record");
    // Fields are numbered separately in each bank. In record A: Integer; S: String; B: Real end, A
    // is scalar 0, S is string 0 and B is scalar 1.
    uint32_t counts[3] = {0, 0, 0};
    int64_t cells = 0;
    int depth = 0;
    while (lex_.Kind() == TTok::Ident) {
        std::vector<std::pair<std::string, std::string>> names;
        std::vector<TSourcePos> positions;
        do {
            positions.push_back(lex_.Pos());
            std::string key;
            std::string name = ExpectIdent(key);
            names.emplace_back(std::move(name), std::move(key));
        } while (Accept(TTok::Comma));
        Expect(TTok::Colon);
        const TType* type = ParseType();
        for (size_t i = 0; i < names.size(); ++i) {
            if (t.FieldIndex.count(names[i].second))
                FailAt(positions[i], "Duplicate identifier '" + names[i].first + "'");
            const auto bank = static_cast<int>(BankOf(type));
            // The size is read before the push, so it is the position the new field is about to
            // take in Fields.
            t.FieldIndex.emplace(names[i].second, t.Fields.size());
            t.Fields.push_back({names[i].first, type, counts[bank]++});
            cells += type->Cells;
            // Checked after each field, so the sum cannot run far past the limit however many
            // fields follow.
            if (cells > kMaxStaticCells)
                FailAt(positions[i], "Record type too large");
        }
        depth = std::max(depth, type->Depth);
        // The semicolon before END is optional, and a field list without one has to be finished.
        if (!Accept(TTok::Semicolon))
            break;
    }
    Expect(TTok::End);
    if (depth + 1 > kMaxTypeDepth)
        FailAt(pos, "Type nesting too deep");
    // An empty record still counts as one cell; with zero, an array of such records would pass the
    // size limit in ParseArrayType whatever its outer dimensions.
    t.Cells = std::max<int64_t>(cells, 1);
    t.Depth = depth + 1;
    // Comes last, because the shape is built from the complete field list.
    FinishComposite(t);
    return &t;
}

}  // namespace oxscript
