/*
 * Executes a compiled program on three register banks: 64-bit scalars, strings and composites.
 * RunScript installs a memory budget for the thread, then TScriptRun prepares globals and
 * constants in Start, interprets instructions in Loop and copies the exported globals out.
 * EnterFrame and LeaveFrame slide a window per bank over shared stacks, so Loop must refresh its
 * cached pointers after either. Limits on steps and time are enforced in Checkpoint, which Loop
 * calls when the budget's countdown drops below zero. Run-time errors are thrown without a
 * position; Run adds it from the instruction that failed.
 */
#include "mod/oxelScript/ScriptExecutor.h"

#include <chrono>
#include <new>

#include "mod/oxelScript/ScriptArith.h"
#include "mod/oxelScript/ScriptSystem.h"
#include "tech/core/Utf8.h"

namespace oxscript {

const char kTimeLimitText[] = "Превышено допустимое время выполнения сценария.";
const char kStepLimitText[] = "Превышено допустимое число шагов выполнения сценария.";
const char kMemoryLimitText[] = "Превышен допустимый объём памяти сценария.";
const char kStringLimitText[] = "Превышена допустимая длина строки в сценарии.";
const char kArrayLimitText[] = "Превышена допустимая длина массива в сценарии.";
const char kCallDepthLimitText[] = "Превышена допустимая глубина вложенности вызовов в сценарии.";

namespace {

// One pointer per thread, so runs on different threads charge separate budgets. It is null until a
// TBudgetScope or a direct call sets it.
thread_local TMemoryBudget* t_budget = nullptr;

// Steps between two looks at the clock.
constexpr int64_t kSlice = 4096;
// Characters of string and array work that count as one step towards the next look.
constexpr int kWorkShift = 6;

// The steady clock never goes back, so a change of the system time neither ends a script early nor
// lets it run longer.
int64_t SteadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Sets the thread's budget for the life of a run, its destruction included.
class TBudgetScope {
public:
    // previous_ is initialised before the body replaces the current budget. Saving it lets a run
    // that starts inside another on the same thread hand the outer budget back at its end.
    explicit TBudgetScope(TMemoryBudget& budget) : previous_(CurrentBudget())
    {
        SetCurrentBudget(&budget);
    }
    ~TBudgetScope() { SetCurrentBudget(previous_); }
    TBudgetScope(const TBudgetScope&) = delete;
    TBudgetScope& operator=(const TBudgetScope&) = delete;

private:
    TMemoryBudget* previous_;
};

}  // namespace

TMemoryBudget* CurrentBudget() noexcept
{
    return t_budget;
}

void SetCurrentBudget(TMemoryBudget* budget) noexcept
{
    t_budget = budget;
}

// Throws the same exception type as other run-time errors, so Run gives it a script position too.
void RaiseOutOfScriptMemory()
{
    throw EScriptRuntimeError(kMemoryLimitText);
}

void RaiseRuntime(const std::string& text)
{
    throw EScriptRuntimeError(text);
}

std::string ScriptStringToUtf8(const TScriptString& s)
{
    std::string out;
    // One byte per character is exact for ASCII text; other characters take more bytes and make
    // the string grow.
    out.reserve(s.size());
    for (char32_t c : s)
        AppendUtf8(out, c);
    return out;
}

TScriptString Utf8ToScriptString(std::string_view s)
{
    TScriptString out;
    // There is no increment in the loop header: Utf8Next moves pos past the character it decodes.
    for (size_t pos = 0; pos < s.size();)
        out.push_back(Utf8Next(s, pos));
    return out;
}

// Gives value the initial state of its shape, whatever it held before. Clearing the three vectors
// first matters because resize keeps existing elements, so old contents would survive in a reused
// register. Nested composites are initialised by recursion over the shapes.
void InitComposite(TComposite& value, int32_t shape, const TScriptProgram& program)
{
    const TShape& sh = program.Shapes[static_cast<size_t>(shape)];
    value.S.clear();
    value.T.clear();
    value.C.clear();
    switch (sh.Kind) {
    // A dynamic array starts with length 0, which the clearing above has already produced.
    case TShape::DynamicArray:
        return;
    // The elements live in the one vector that matches their bank; the other two stay empty. An
    // array[1..3] of strings has Length 3, so T gets three empty strings.
    case TShape::StaticArray: {
        const auto n = static_cast<size_t>(sh.Length);
        switch (sh.ElementBank) {
        case TBank::Scalar:
            value.S.resize(n);
            return;
        case TBank::String:
            value.T.resize(n);
            return;
        case TBank::Composite:
            value.C.resize(n);
            for (TComposite& element : value.C)
                InitComposite(element, sh.ElementShape, program);
            return;
        }
        return;
    }
    // The fields of a record are split by bank and numbered from 0 within each. A record with two
    // integers and a string has counts 2, 1 and 0: the integers are S[0] and S[1], the string is
    // T[0].
    case TShape::Record:
        value.S.resize(sh.FieldCount[0]);
        value.T.resize(sh.FieldCount[1]);
        value.C.resize(sh.FieldCount[2]);
        for (size_t i = 0; i < value.C.size(); ++i)
            InitComposite(value.C[i], sh.CompositeFields[i], program);
        return;
    }
}

// ---- the run

class TScriptRun {
public:
    TScriptRun(const TScriptProgram& program, const TScriptLimits& limits, TMemoryBudget& budget)
        : p_(program), limits_(limits), meter_(budget)
    {}

    void Run();
    void Export(std::vector<TScriptValue>& values) const;

    // The shift divides by 64, so 1000 characters are charged as 15 and fewer than 64 as nothing.
    // The charge brings the next Checkpoint closer, but Checkpoint takes it out again when it
    // counts steps.
    void ChargeWork(int64_t characters) { meter_.Charge(characters >> kWorkShift); }
    // Called before a string is built or resized, so an oversized result is refused before memory
    // is taken for it. A length equal to the limit is accepted.
    void CheckStringLength(int64_t length) const
    {
        if (length > limits_.MaxStringLength)
            RaiseRuntime(kStringLimitText);
    }

private:
    // A record of one active call. Routine is the routine entered, while ReturnPc and Base belong
    // to its caller: Base holds the window starts to restore on return, not those of the frame
    // itself.
    struct TFrame {
        uint32_t ReturnPc;
        uint32_t Routine;
        uint32_t Base[3];
    };

    // A clock supplied in the limits replaces the steady clock. Its values are compared with
    // TimeLimitMs, so it must count milliseconds.
    int64_t Now() const { return limits_.Clock ? limits_.Clock() : SteadyMilliseconds(); }
    void Start();
    void Loop();
    // Steps and clock: called when the countdown runs out.
    void Checkpoint();
    void EnterFrame(uint32_t routine, const uint32_t base[3], uint32_t returnPc);
    void LeaveFrame(const TFrame& frame);
    [[noreturn]] static void RaiseIndex(int64_t index);
    size_t ElementIndex(uint16_t shape, int64_t index, size_t count) const;

    // The program and the limits are held by reference and must outlive the run.
    const TScriptProgram& p_;
    const TScriptLimits& limits_;
    TMemoryBudget& meter_;

    // The register stacks, one per bank, hold the windows of all active frames; base_ marks where
    // the current window begins. EnterFrame may reallocate them, so a pointer into them does not
    // survive a call.
    TScalarVector s_;
    TStringVector t_;
    TCompositeVector c_;
    // The globals, with the constants among them. They are sized once in Start and not resized
    // afterwards, which lets Loop keep plain pointers to them for the whole run.
    TScalarVector gs_;
    TStringVector gt_;
    TCompositeVector gc_;
    std::vector<TFrame, TBudgetAllocator<TFrame>> frames_;
    uint32_t base_[3] = {0, 0, 0};

    int64_t startMs_ = 0;
    // stepsLeft_ is the allowance as of the last Checkpoint, and sliceStart_ is the countdown
    // value set there. The steps used since then are found from the two countdown values.
    int64_t stepsLeft_ = 0;
    int64_t sliceStart_ = 0;
    // Index of the instruction that threw, set by Loop on its way out and read by Run to find the
    // source position.
    size_t errorPc_ = 0;
};

// System routines charge work and check lengths through the run itself, so they come under the
// same limits as the instructions.
void TSystemContext::ChargeWork(int64_t characters)
{
    run_.ChargeWork(characters);
}

void TSystemContext::CheckStringLength(int64_t length) const
{
    run_.CheckStringLength(length);
}

// Reports the index as the script wrote it, not the offset from the lower bound.
void TScriptRun::RaiseIndex(int64_t index)
{
    RaiseRuntime(Format("Index out of range (%lld)", static_cast<long long>(index)));
}

// Turns a script index into an offset in the element vector. For array[5..10] index 7 gives 2,
// while index 4 gives -1 and raises. Dynamic arrays count from 0 and skip the subtraction. The
// wrapping subtraction keeps extreme indexes from overflowing, and the test against count, the
// real size of the vector, covers an empty array, where no index passes.
size_t TScriptRun::ElementIndex(uint16_t shape, int64_t index, size_t count) const
{
    const TShape& sh = p_.Shapes[shape];
    const int64_t i = sh.Kind == TShape::StaticArray ? SubWrap64(index, sh.Low) : index;
    if (i < 0 || static_cast<uint64_t>(i) >= count)
        RaiseIndex(index);
    return static_cast<size_t>(i);
}

// Sets up globals, constants and the frame of routine 0, the main program. The clock is read
// first, so this preparation counts towards the time limit.
void TScriptRun::Start()
{
    startMs_ = Now();
    stepsLeft_ = limits_.MaxSteps;
    gs_.assign(p_.GlobalCount[0], 0);
    gt_.resize(p_.GlobalCount[1]);
    gc_.resize(p_.GlobalCount[2]);
    // Just the composites need this step: scalars were set to 0 and strings created empty by the
    // lines above.
    for (const TGlobalVar& var : p_.Globals)
        if (var.Bank == TBank::Composite)
            InitComposite(gc_[var.Index], var.Shape, p_);
    // Constants occupy slots in the global banks, so instructions read them with the same global
    // operands as variables and need no separate operand form.
    for (const auto& [index, value] : p_.ScalarConstants)
        gs_[index] = value;
    for (const auto& [index, value] : p_.StringConstants)
        gt_[index] = value;
    frames_.reserve(64);
    const uint32_t base[3] = {0, 0, 0};
    EnterFrame(0, base, 0);
}

// Opens a window for routine at the absolute positions in base. The window overlaps the registers
// of the caller, which has already put the arguments there, so parameters are left untouched while
// the result and the locals are reset. The depth test comes before anything changes and counts the
// main program: a limit of 100 allows 99 calls inside it.
void TScriptRun::EnterFrame(uint32_t routine, const uint32_t base[3], uint32_t returnPc)
{
    if (frames_.size() >= static_cast<size_t>(limits_.MaxCallDepth))
        RaiseRuntime(kCallDepthLimitText);
    const TRoutine& r = p_.Routines[routine];
    // The frames grow with the stacks; both are charged to the run's memory.
    if (s_.size() < base[0] + r.FrameSize[0])
        s_.resize(base[0] + r.FrameSize[0]);
    // The stacks grow to fit the deepest window and are not shrunk on return, so repeated calls at
    // the same depth do not reallocate.
    if (t_.size() < base[1] + r.FrameSize[1])
        t_.resize(base[1] + r.FrameSize[1]);
    if (c_.size() < base[2] + r.FrameSize[2])
        c_.resize(base[2] + r.FrameSize[2]);
    // The current base_ is saved before the loop below replaces it; LeaveFrame needs these values
    // to give the caller its window back.
    frames_.push_back({returnPc, routine, {base_[0], base_[1], base_[2]}});
    for (int b = 0; b < 3; ++b)
        base_[b] = base[b];

    // The result sits in register 0 of its bank, where the caller may have left an old value.
    // Resetting it means a function that never assigns its result returns 0, an empty string or an
    // initial composite.
    if (r.HasResult) {
        switch (r.ResultBank) {
        case TBank::Scalar:
            s_[base[0]] = 0;
            break;
        case TBank::String:
            t_[base[1]].clear();
            break;
        case TBank::Composite:
            InitComposite(c_[base[2]], r.ResultShape, p_);
            break;
        }
    }
    // From FirstLocal on, the slots may hold leftovers of earlier calls; without the reset, a
    // local would start with a value from another routine.
    for (uint32_t i = r.FirstLocal[0]; i < r.FrameSize[0]; ++i)
        s_[base[0] + i] = 0;
    for (uint32_t i = r.FirstLocal[1]; i < r.FrameSize[1]; ++i)
        t_[base[1] + i].clear();
    // Covers the declared composite locals, whose shapes are listed. Composite temporaries lie
    // behind them and get their contents from the instruction that writes them.
    for (size_t i = 0; i < r.CompositeLocals.size(); ++i)
        InitComposite(c_[base[2] + r.FirstLocal[2] + i], r.CompositeLocals[i], p_);
}

// Must run while base_ still describes the routine being left, since the loops index through it;
// the bases of the caller are restored last.
void TScriptRun::LeaveFrame(const TFrame& frame)
{
    const TRoutine& r = p_.Routines[frame.Routine];
    // Locals and temporaries give their memory back; the result and the parameters stay for
    // the caller.
    for (uint32_t i = r.FirstLocal[1]; i < r.FrameSize[1]; ++i)
        TScriptString().swap(t_[base_[1] + i]);
    for (uint32_t i = r.FirstLocal[2]; i < r.FrameSize[2]; ++i)
        c_[base_[2] + i] = TComposite();
    for (int b = 0; b < 3; ++b)
        base_[b] = frame.Base[b];
}

// Settles the steps of the slice that has ended, checks both limits and opens the next slice. It
// runs before the instruction that used up the countdown, so that instruction has no effect if a
// limit is exceeded.
void TScriptRun::Checkpoint()
{
    // The countdown falls for steps and for work alike, so work is subtracted to leave the steps.
    // With sliceStart_ 4096, Countdown -1 and Work 1000, 4097 units were used, of which 3097 are
    // steps.
    const int64_t steps = (sliceStart_ - meter_.Countdown) - meter_.Work;
    stepsLeft_ -= steps;
    if (stepsLeft_ < 0)
        RaiseRuntime(kStepLimitText);
    if (Now() - startMs_ > limits_.TimeLimitMs)
        RaiseRuntime(kTimeLimitText);
    // The slice is cut to the steps that remain, so the step limit is exact: with 10 left, ten
    // single steps pass and the eleventh takes the countdown to -1 and stepsLeft_ to -1.
    meter_.Countdown = sliceStart_ = std::min(kSlice, stepsLeft_);
    meter_.Work = 0;
}

// Runs both phases and turns failures into positioned messages. Start executes no instruction, so
// its errors are reported at 1:1. A failed allocation is reported with the memory limit text in
// either phase.
void TScriptRun::Run()
{
    try {
        Start();
    } catch (const EScriptRuntimeError& e) {
        throw EScriptRuntimeError("[Runtime error] (1:1): " + e.Message());
    } catch (const std::bad_alloc&) {
        throw EScriptRuntimeError(std::string("[Runtime error] (1:1): ") + kMemoryLimitText);
    }
    try {
        Loop();
    } catch (const EScriptRuntimeError& e) {
        // Positions runs parallel to the code, so the index of the failed instruction finds its
        // line and column.
        const TSourcePos pos = p_.Positions[errorPc_];
        throw EScriptRuntimeError(
            Format("[Runtime error] (%u:%u): %s", pos.Line, pos.Col, e.Message().c_str()));
    } catch (const std::bad_alloc&) {
        const TSourcePos pos = p_.Positions[errorPc_];
        throw EScriptRuntimeError(
            Format("[Runtime error] (%u:%u): %s", pos.Line, pos.Col, kMemoryLimitText));
    }
}

// Appends the exported globals to values in the order of p_.Globals, without clearing what the
// caller already had there.
void TScriptRun::Export(std::vector<TScriptValue>& values) const
{
    for (const TGlobalVar& var : p_.Globals) {
        TScriptValue value;
        value.Name = var.Name;
        value.Kind = var.Export;
        switch (var.Export) {
        case TExportKind::Skip:
            // Inside the switch, continue goes on with the for loop, so a skipped variable never
            // reaches push_back.
            continue;
        case TExportKind::Integer:
        case TExportKind::Boolean:
            value.Int = gs_[var.Index];
            break;
        case TExportKind::Real:
            value.Real = AsDouble(gs_[var.Index]);
            break;
        case TExportKind::String:
            value.Str = ScriptStringToUtf8(gt_[var.Index]);
            break;
        // A character is handed out as a UTF-8 string rather than as its code.
        case TExportKind::Char:
            AppendUtf8(value.Str, static_cast<char32_t>(gs_[var.Index]));
            break;
        }
        values.push_back(std::move(value));
    }
}

// The interpreter loop. It keeps the window starts in local pointers for speed, and these are
// valid until a call or return. An instruction names its operands in A, B, C and X, whose meaning
// depends on the opcode; A is the destination in most computations and the container in stores.
void TScriptRun::Loop()
{
    const TInstr* const code = p_.Code.data();
    const TInstr* pc = code + p_.Routines[0].Entry;
    int64_t* s = s_.data() + base_[0];
    TScriptString* t = t_.data() + base_[1];
    TComposite* c = c_.data() + base_[2];
    int64_t* const gs = gs_.data();
    TScriptString* const gt = gt_.data();
    TComposite* const gc = gc_.data();
    TMemoryBudget& meter = meter_;
    // Opens the first slice the way Checkpoint opens later ones; Checkpoint relies on Countdown
    // and sliceStart_ starting equal.
    meter.Countdown = sliceStart_ = std::min(kSlice, stepsLeft_);
    meter.Work = 0;

    // A scalar operand is either a global, marked by a flag bit, or an index into the current
    // window.
    auto S = [&](uint32_t x) -> int64_t& { return (x & kGlobal) ? gs[x & kIndexMask] : s[x]; };
    // An indirect operand names a scalar register of the current window that holds the address of
    // a string, as written by opElTRef or opFlTRef. This lets an instruction work on an element or
    // field in place. The flag is tested first because the index then refers to another bank.
    auto T = [&](uint32_t x) -> TScriptString& {
        if (x & kIndirect)
            return *reinterpret_cast<TScriptString*>(s[x & kIndexMask]);
        return (x & kGlobal) ? gt[x & kIndexMask] : t[x];
    };
    auto C = [&](uint32_t x) -> TComposite& {
        if (x & kIndirect)
            return *reinterpret_cast<TComposite*>(s[x & kIndexMask]);
        return (x & kGlobal) ? gc[x & kIndexMask] : c[x];
    };
    // Needed after EnterFrame, which can move the stacks as well as the window, and after
    // LeaveFrame, which moves the window back.
    auto rebase = [&] {
        s = s_.data() + base_[0];
        t = t_.data() + base_[1];
        c = c_.data() + base_[2];
    };
    auto work = [&](size_t characters) {
        meter.Charge(static_cast<int64_t>(characters >> kWorkShift));
    };
    // Script strings count from 1. In a string of three characters, index 1 gives offset 0 and
    // index 3 gives 2, while 0 and 4 raise. An empty string has no valid index.
    auto stringIndex = [&](const TScriptString& str, int64_t index) {
        if (index < 1 || static_cast<uint64_t>(index) > str.size())
            RaiseRuntime(Format("String index out of range (%lld)", static_cast<long long>(index)));
        return static_cast<size_t>(index - 1);
    };

    try {
        for (;;) {
            // pc moves on before the instruction runs. Jumps simply overwrite it, opCall saves it
            // as the return address, and the handler at the end steps back by one to find the
            // instruction that failed.
            const TInstr& I = *pc++;
            meter.Countdown -= I.Step;
            if (meter.Countdown < 0)
                Checkpoint();
            switch (static_cast<TOp>(I.Op)) {
            case opMov:
                S(I.A) = S(I.B);
                break;
            case opMovT: {
                TScriptString& dst = T(I.A);
                const TScriptString& src = T(I.B);
                if (&dst != &src) {
                    work(src.size());
                    dst = src;
                }
                break;
            }
            case opMovC: {
                TComposite& dst = C(I.A);
                const TComposite& src = C(I.B);
                if (&dst != &src) {
                    work(src.S.size() + src.T.size() + src.C.size());
                    // The copy is finished before dst is touched, so running out of memory halfway
                    // leaves dst as it was.
                    TComposite copy(src);
                    dst = std::move(copy);
                }
                break;
            }
            // Swapping exchanges the buffers without copying characters, so no work is charged.
            case opSwapT:
                T(I.A).swap(T(I.B));
                break;
            case opSwapC:
                std::swap(C(I.A), C(I.B));
                break;
            case opInitC:
                InitComposite(C(I.A), I.X, p_);
                break;

            case opAdd32:
            case opSub32:
            case opMul32:
            case opShl32:
            case opShr32:
            case opAddU32:
            case opSubU32:
            case opMulU32:
            case opShlU32:
            case opShrU32:
            case opAdd64:
            case opSub64:
            case opMul64:
            case opShl64:
            case opShr64:
            case opAnd:
            case opOr:
            case opXor:
            case opMin:
            case opMax:
            case opEq:
            case opNe:
            case opLt:
            case opLe:
            case opGt:
            case opGe:
                S(I.A) = IntOp(static_cast<TOp>(I.Op), S(I.B), S(I.C));
                break;
            case opDiv32:
            case opMod32:
            case opDiv64:
            case opMod64: {
                // Division is kept apart from the other integer operations because a zero divisor
                // has to become a script error before the operation runs.
                const int64_t divisor = S(I.C);
                if (divisor == 0)
                    RaiseRuntime(ArithErrorText(TArithError::DivByZero));
                S(I.A) = IntOp(static_cast<TOp>(I.Op), S(I.B), divisor);
                break;
            }
            case opNeg32:
                S(I.A) = Wrap32(NegWrap64(S(I.B)));
                break;
            case opNeg64:
                S(I.A) = NegWrap64(S(I.B));
                break;
            // The complement works on all 64 bits and sets the upper half too: for 0 it gives -1,
            // outside the unsigned 32-bit range, so the result is wrapped. opNot needs no wrap, as
            // the complement of a sign-extended value stays in the range of its type.
            case opNotU32:
                S(I.A) = WrapU32(~S(I.B));
                break;
            case opNot:
                S(I.A) = ~S(I.B);
                break;
            case opAbs: {
                const int64_t v = S(I.B);
                S(I.A) = v < 0 ? NegWrap64(v) : v;
                break;
            }
            case opCvt:
                S(I.A) = WrapTo(static_cast<TIntKind>(I.X), S(I.B));
                break;
            case opChrCheck: {
                const int64_t value = S(I.B);
                // The code is checked before it is stored, so a failed conversion leaves register
                // A unchanged.
                if (!IsCharCode(value))
                    RaiseRuntime(
                        Format("Invalid character code (%lld)", static_cast<long long>(value)));
                S(I.A) = value;
                break;
            }

            // Reals share the int64 registers and pass through FromDouble and AsDouble. The cast
            // itself rounds integers beyond 53 bits: 9007199254740993 becomes 9007199254740992.
            case opI2F:
                S(I.A) = FromDouble(static_cast<double>(S(I.B)));
                break;
            case opAddF:
            case opSubF:
            case opMulF:
            case opDivF:
            case opMinF:
            case opMaxF: {
                TArithError error = TArithError::None;
                const double r =
                    RealOp(static_cast<TOp>(I.Op), AsDouble(S(I.B)), AsDouble(S(I.C)), error);
                // RealOp reports trouble through error rather than by throwing, so it must be
                // tested before the result is stored.
                if (error != TArithError::None)
                    RaiseRuntime(ArithErrorText(error));
                S(I.A) = FromDouble(r);
                break;
            }
            case opNegF:
                S(I.A) = FromDouble(-AsDouble(S(I.B)));
                break;
            case opAbsF:
                S(I.A) = FromDouble(std::fabs(AsDouble(S(I.B))));
                break;
            case opSingle: {
                TArithError error = TArithError::None;
                const double r = ToSingle(AsDouble(S(I.B)), error);
                if (error != TArithError::None)
                    RaiseRuntime(ArithErrorText(error));
                S(I.A) = FromDouble(r);
                break;
            }
            case opEqF:
            case opNeF:
            case opLtF:
            case opLeF:
            case opGtF:
            case opGeF:
                S(I.A) = RealCompare(static_cast<TOp>(I.Op), AsDouble(S(I.B)), AsDouble(S(I.C)));
                break;
            case opEqS:
            case opNeS:
            case opLtS:
            case opLeS:
            case opGtS:
            case opGeS: {
                const TScriptString& a = T(I.B);
                const TScriptString& b = T(I.C);
                // Comparison looks at no more characters than the shorter string has, so that is
                // what is charged. If they agree that far, the shorter string is the smaller: "ab"
                // comes before "abc".
                work(std::min(a.size(), b.size()));
                const int cmp = a.compare(b);
                bool r = false;
                switch (static_cast<TOp>(I.Op)) {
                case opEqS:
                    r = cmp == 0;
                    break;
                case opNeS:
                    r = cmp != 0;
                    break;
                case opLtS:
                    r = cmp < 0;
                    break;
                case opLeS:
                    r = cmp <= 0;
                    break;
                case opGtS:
                    r = cmp > 0;
                    break;
                default:
                    r = cmp >= 0;
                    break;
                }
                S(I.A) = r;
                break;
            }
            case opNotB:
                S(I.A) = S(I.B) == 0;
                break;

            case opJmp:
                // Jump targets are absolute instruction indexes, not distances.
                pc = code + I.C;
                break;
            case opJf:
                if (S(I.B) == 0)
                    pc = code + I.C;
                break;
            case opJt:
                if (S(I.B) != 0)
                    pc = code + I.C;
                break;
            // The entry test of a counting loop: it jumps past the body when the start is already
            // beyond the limit, so a loop from 3 up to 1 runs zero times. opLoopUp closes the
            // loop.
            case opForUp:
                if (S(I.A) > S(I.B))
                    pc = code + I.C;
                break;
            case opForDown:
                if (S(I.A) < S(I.B))
                    pc = code + I.C;
                break;
            // Compares before it increments, so the counter never passes the limit and cannot
            // overflow even when the limit is the largest integer. From 1 to 3 it steps to 2 and
            // to 3, jumping back each time, then falls through with the counter still 3.
            case opLoopUp: {
                int64_t& v = S(I.A);
                if (v < S(I.B)) {
                    ++v;
                    pc = code + I.C;
                }
                break;
            }
            case opLoopDown: {
                int64_t& v = S(I.A);
                if (v > S(I.B)) {
                    --v;
                    pc = code + I.C;
                }
                break;
            }

            case opCat: {
                TScriptString& dst = T(I.A);
                const TScriptString& a = T(I.B);
                const TScriptString& b = T(I.C);
                CheckStringLength(static_cast<int64_t>(a.size() + b.size()));
                // Appending in place charges just the added part, so building a string by repeated
                // s := s + x does not pay for the whole of s each time.
                if (&dst == &a) {
                    work(b.size());
                    dst.append(b);
                } else {
                    work(a.size() + b.size());
                    // The result is built aside because dst may be the right operand: in s := x +
                    // s, writing x into s first would lose the old s.
                    TScriptString r;
                    r.reserve(a.size() + b.size());
                    r.append(a).append(b);
                    dst.swap(r);
                }
                break;
            }
            case opCatChar: {
                TScriptString& dst = T(I.A);
                const TScriptString& a = T(I.B);
                const auto ch = static_cast<char32_t>(S(I.C));
                CheckStringLength(static_cast<int64_t>(a.size() + 1));
                if (&dst == &a) {
                    dst.push_back(ch);
                } else {
                    work(a.size());
                    TScriptString r;
                    r.reserve(a.size() + 1);
                    r.append(a).push_back(ch);
                    dst.swap(r);
                }
                break;
            }
            case opCharToStr: {
                const auto ch = static_cast<char32_t>(S(I.B));
                TScriptString& dst = T(I.A);
                dst.assign(1, ch);
                break;
            }
            case opLenS:
                S(I.A) = static_cast<int64_t>(T(I.B).size());
                break;
            case opCharAt: {
                const TScriptString& str = T(I.B);
                const size_t i = stringIndex(str, S(I.C));
                S(I.A) = str[i];
                break;
            }
            case opSetChar: {
                TScriptString& str = T(I.A);
                const size_t i = stringIndex(str, S(I.B));
                str[i] = static_cast<char32_t>(S(I.C));
                break;
            }
            case opSetLenS: {
                // A negative length counts as 0 here, whereas opSetLenC raises an error for it.
                // Growth fills the new places with character 0.
                const int64_t n = std::max<int64_t>(S(I.B), 0);
                CheckStringLength(n);
                work(static_cast<size_t>(n));
                T(I.A).resize(static_cast<size_t>(n), U'\0');
                break;
            }
            case opDelete: {
                TScriptString& str = T(I.A);
                const int64_t index = S(I.B);
                const int64_t count = S(I.C);
                const auto len = static_cast<int64_t>(str.size());
                // A start outside the string or a count below 1 deletes nothing and is no error.
                // The count is cut to what follows the start: in "hello", index 4 with count 10
                // leaves len - index + 1 = 2 characters to remove, giving "hel".
                if (index >= 1 && index <= len && count > 0) {
                    work(str.size());
                    str.erase(static_cast<size_t>(index - 1),
                              static_cast<size_t>(std::min(count, len - index + 1)));
                }
                break;
            }
            case opInsert: {
                TScriptString& str = T(I.A);
                const TScriptString sub = T(I.B);  // a copy: it may be str itself
                CheckStringLength(static_cast<int64_t>(str.size() + sub.size()));
                const auto len = static_cast<int64_t>(str.size());
                // The position is clamped instead of rejected: in "abc", 0 becomes 1 and inserts
                // at the front, while 9 becomes 4 and appends.
                const int64_t index = std::clamp<int64_t>(S(I.C), 1, len + 1);
                work(str.size() + sub.size());
                str.insert(static_cast<size_t>(index - 1), sub);
                break;
            }

            case opElS: {
                const TComposite& comp = C(I.B);
                const size_t i = ElementIndex(I.X, S(I.C), comp.S.size());
                S(I.A) = comp.S[i];
                break;
            }
            case opElT: {
                const TComposite& comp = C(I.B);
                const size_t i = ElementIndex(I.X, S(I.C), comp.T.size());
                work(comp.T[i].size());
                T(I.A) = comp.T[i];
                break;
            }
            case opElC: {
                const TComposite& comp = C(I.B);
                const size_t i = ElementIndex(I.X, S(I.C), comp.C.size());
                // The element is copied out first, so it survives even when A names the very
                // container it comes from.
                TComposite copy(comp.C[i]);
                C(I.A) = std::move(copy);
                break;
            }
            // Stores the address of the element in a scalar register for later indirect operands.
            // The address holds until the element vector, or whatever contains it, is resized or
            // replaced, so the code must use it before that.
            case opElTRef: {
                TComposite& comp = C(I.B);
                const size_t i = ElementIndex(I.X, S(I.C), comp.T.size());
                S(I.A) = reinterpret_cast<intptr_t>(&comp.T[i]);
                break;
            }
            case opElCRef: {
                TComposite& comp = C(I.B);
                const size_t i = ElementIndex(I.X, S(I.C), comp.C.size());
                S(I.A) = reinterpret_cast<intptr_t>(&comp.C[i]);
                break;
            }
            // In stores, A is the container, B the index and C the source; X is the shape that
            // supplies the lower bound.
            case opStElS: {
                TComposite& comp = C(I.A);
                const size_t i = ElementIndex(I.X, S(I.B), comp.S.size());
                comp.S[i] = S(I.C);
                break;
            }
            case opStElT: {
                TComposite& comp = C(I.A);
                const size_t i = ElementIndex(I.X, S(I.B), comp.T.size());
                const TScriptString& src = T(I.C);
                work(src.size());
                if (&comp.T[i] != &src)
                    comp.T[i] = src;
                break;
            }
            case opStElC: {
                TComposite& comp = C(I.A);
                const size_t i = ElementIndex(I.X, S(I.B), comp.C.size());
                const TComposite& src = C(I.C);
                if (&comp.C[i] != &src) {
                    TComposite copy(src);
                    comp.C[i] = std::move(copy);
                }
                break;
            }
            // Field indexes are fixed by the compiler from the record type, so unlike element
            // indexes they are used without a range test.
            case opFlS:
                S(I.A) = C(I.B).S[I.C];
                break;
            case opFlT: {
                const TScriptString& src = C(I.B).T[I.C];
                work(src.size());
                T(I.A) = src;
                break;
            }
            case opFlC: {
                TComposite copy(C(I.B).C[I.C]);
                C(I.A) = std::move(copy);
                break;
            }
            case opFlTRef:
                S(I.A) = reinterpret_cast<intptr_t>(&C(I.B).T[I.C]);
                break;
            case opFlCRef:
                S(I.A) = reinterpret_cast<intptr_t>(&C(I.B).C[I.C]);
                break;
            case opStFlS:
                C(I.A).S[I.B] = S(I.C);
                break;
            case opStFlT: {
                TScriptString& dst = C(I.A).T[I.B];
                const TScriptString& src = T(I.C);
                work(src.size());
                if (&dst != &src)
                    dst = src;
                break;
            }
            case opStFlC: {
                TComposite& dst = C(I.A).C[I.B];
                const TComposite& src = C(I.C);
                if (&dst != &src) {
                    TComposite copy(src);
                    dst = std::move(copy);
                }
                break;
            }
            // The length is the size of the one vector the elements live in, and the shape tells
            // which; the other two are empty.
            case opLenC: {
                const TComposite& comp = C(I.B);
                switch (p_.Shapes[I.X].ElementBank) {
                case TBank::Scalar:
                    S(I.A) = static_cast<int64_t>(comp.S.size());
                    break;
                case TBank::String:
                    S(I.A) = static_cast<int64_t>(comp.T.size());
                    break;
                case TBank::Composite:
                    S(I.A) = static_cast<int64_t>(comp.C.size());
                    break;
                }
                break;
            }
            case opSetLenC: {
                TComposite& comp = C(I.A);
                const int64_t n = S(I.B);
                // Both limits are tested before the resize, so a refused length leaves the array
                // as it was.
                if (n < 0)
                    RaiseRuntime(Format("Invalid array length (%lld)", static_cast<long long>(n)));
                if (n > limits_.MaxArrayLength)
                    RaiseRuntime(kArrayLimitText);
                const TShape& sh = p_.Shapes[I.X];
                const auto count = static_cast<size_t>(n);
                work(count);
                switch (sh.ElementBank) {
                case TBank::Scalar:
                    comp.S.resize(count, 0);
                    break;
                case TBank::String:
                    comp.T.resize(count);
                    break;
                case TBank::Composite: {
                    // Resizing adds blank composites that lack the vectors of their shape, so the
                    // new ones are initialised while the old keep their values. Growing from 2 to
                    // 5 initialises elements 2 to 4; shrinking initialises none.
                    const size_t old = comp.C.size();
                    comp.C.resize(count);
                    for (size_t i = old; i < count; ++i)
                        InitComposite(comp.C[i], sh.ElementShape, p_);
                    break;
                }
                }
                break;
            }

            case opCall: {
                // B, C and X are offsets of the new window from the scalar, string and composite
                // bases of the caller. With a scalar base of 10 and B of 4, register 0 of the
                // routine called is slot 14, which the caller knows as its register 4.
                const uint32_t base[3] = {base_[0] + I.B, base_[1] + I.C, base_[2] + I.X};
                EnterFrame(I.A, base, static_cast<uint32_t>(pc - code));
                rebase();
                pc = code + p_.Routines[I.A].Entry;
                break;
            }
            case opRet: {
                // A copy, because pop_back destroys the entry while ReturnPc is still needed
                // below.
                const TFrame frame = frames_.back();
                LeaveFrame(frame);
                frames_.pop_back();
                rebase();
                pc = code + frame.ReturnPc;
                break;
            }
            // A system routine gets pointers to its first scalar and first string register in the
            // current window and works on the registers from there. It opens no frame, so no
            // rebase follows.
            case opSys: {
                TSystemContext context(*this);
                SystemRoutines()[I.A].Func(context, s + I.B, t + I.C);
                break;
            }
            // Ends the run normally, with the globals left in place for Export.
            case opHalt:
                return;
            case opCount:
                RaiseRuntime("Bad instruction");
            }
        }
    } catch (...) {
        // Catches failed allocations as well as script errors, and rethrows unchanged so that Run
        // can tell them apart. An error in EnterFrame is placed at the call, since pc is
        // redirected after it succeeds.
        errorPc_ = static_cast<size_t>(pc - code) - 1;
        throw;
    }
}

// Fills values when the script succeeds; an error leaves as an exception before Export adds
// anything.
void RunScript(const TScriptProgram& program, const TScriptLimits& limits,
               std::vector<TScriptValue>& values)
{
    // The order of these declarations matters. Destruction goes backwards, so the run frees its
    // registers while the scope still has the budget installed, and the budget itself goes last.
    TMemoryBudget budget;
    budget.Limit = limits.MaxMemory;
    TBudgetScope scope(budget);
    TScriptRun run(program, limits, budget);
    run.Run();
    run.Export(values);
}

}  // namespace oxscript
