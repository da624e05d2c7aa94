/*
 * Emits instructions and hands out the numbers they use as operands. Frame registers behave as a
 * stack in each of the three banks, and max_ records the highest level reached, which the parser
 * stores as the frame size. Global slots only grow and serve script variables and pooled constants
 * alike.
 */
#include "mod/oxelScript/ScriptCompilerImpl.h"

#include <bit>

namespace oxscript {

namespace {

constexpr size_t kMaxCode = size_t{1} << 26;  // instructions of one script
constexpr uint32_t kMaxGlobals = 1u << 24;

}  // namespace

size_t TScriptCompiler::Emit(TOp op, uint32_t a, uint32_t b, uint32_t c, uint16_t x)
{
    if (prog_->Code.size() >= kMaxCode)
        Fail("Script too large");
    TInstr instr;
    instr.Op = op;
    instr.X = x;
    instr.A = a;
    instr.B = b;
    instr.C = c;
    prog_->Code.push_back(instr);
    // Positions runs parallel to Code, one entry per instruction, so both must grow together.
    prog_->Positions.push_back(emitPos_);
    return prog_->Code.size() - 1;
}

void TScriptCompiler::PatchHere(const std::vector<size_t>& jumps)
{
    for (size_t at : jumps)
        PatchJump(at, Pc());
}

uint32_t TScriptCompiler::AllocReg(TBank bank)
{
    const auto b = static_cast<int>(bank);
    if (free_[b] >= kMaxRegisters)
        Fail("Too many variables and temporary values in one routine");
    const uint32_t reg = free_[b]++;
    max_[b] = std::max(max_[b], free_[b]);
    return reg;
}

// Flagged operands and registers below localsEnd_ belong to variables or constants, so FreeReg
// leaves them alone.
bool TScriptCompiler::IsTemp(TBank bank, uint32_t reg) const
{
    return !(reg & (kGlobal | kIndirect)) && reg >= localsEnd_[static_cast<int>(bank)];
}

void TScriptCompiler::FreeReg(TBank bank, uint32_t reg)
{
    const auto b = static_cast<int>(bank);
    // Only the top register can go back. With 5 and 6 taken, freeing 5 does nothing, while freeing
    // 6 lowers free_ from 7 to 6.
    if (IsTemp(bank, reg) && reg + 1 == free_[b])
        --free_[b];
}

void TScriptCompiler::SaveRegs(uint32_t saved[3]) const
{
    for (int b = 0; b < 3; ++b)
        saved[b] = free_[b];
}

void TScriptCompiler::RestoreRegs(const uint32_t saved[3])
{
    for (int b = 0; b < 3; ++b)
        free_[b] = saved[b];
}

uint32_t TScriptCompiler::AllocGlobal(TBank bank)
{
    uint32_t& count = prog_->GlobalCount[static_cast<int>(bank)];
    if (count >= kMaxGlobals)
        Fail("Too many global variables and constants");
    return count++;
}

uint32_t TScriptCompiler::ConstReg(const TExp& e)
{
    if (e.Type->Kind == TTypeKind::String) {
        // The pool is keyed by the string object's address, not its text; pooledStrings_ holds the
        // object so that the address cannot be reused.
        const auto it = stringPool_.find(e.K.S.get());
        if (it != stringPool_.end())
            return it->second;
        const uint32_t index = AllocGlobal(TBank::String);
        TScriptString value(e.K.S->begin(), e.K.S->end());
        prog_->StringConstants.emplace_back(index, std::move(value));
        stringPool_.emplace(e.K.S.get(), index | kGlobal);
        pooledStrings_.push_back(e.K.S);
        return index | kGlobal;
    }
    // Scalars are pooled by bit pattern, so Integer 1 and True share a slot while 0.0 and -0.0
    // stay apart.
    const int64_t bits = IsReal(e.Type) ? std::bit_cast<int64_t>(e.K.F) : e.K.I;
    const auto it = scalarPool_.find(bits);
    if (it != scalarPool_.end())
        return it->second;
    const uint32_t index = AllocGlobal(TBank::Scalar);
    prog_->ScalarConstants.emplace_back(index, bits);
    scalarPool_.emplace(bits, index | kGlobal);
    return index | kGlobal;
}

}  // namespace oxscript
