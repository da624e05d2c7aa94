/*
 * Multiplies, squares and Montgomery-reduces 16-limb numbers in hand-written x86-64 assembly, and
 * finds out at run time whether the processor can execute it. The C++ functions at the end are
 * thin wrappers: Mul or Sqr fills a 32-limb buffer, and Redc folds that buffer back to 16 limbs,
 * destroying it. The wrappers check nothing, so a caller has to ask InUse() first; without the
 * instructions a kernel would end in an illegal-instruction fault. The state kept is the on/off
 * switch and the cached processor answer. Platforms that cannot assemble the kernels get the same
 * interface with InUse() false.
 */
#include "tech/crypt/MpMulx.h"

#include <atomic>

#include "tech/core/Exceptions.h"

#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__)
// The assembly needs the System V argument registers and ELF directives such as .hidden and .type,
// hence the three conditions. The Windows x64 convention, for one, passes the first argument in
// rcx, not rdi.
#define OX_MP_MULX 1
#include <cpuid.h>
#endif

#ifdef OX_MP_MULX

// Leaf functions of the System V ABI, written as assembly because compilers turn the two
// carry chains of ADCX and ADOX back into one. Registers: rdi the result (moving down the
// rows), rsi the long operand, rdx the multiplier of the row; rax, r8 and r9 take the halves
// of the products (r8 and r9 alternate as the high half waiting for the next column); r10 is
// zero. Nothing branches on the values: the loops count rows, and the reduction's final
// subtraction is kept or dropped by cmov. Displacements are computed by the assembler
// (8 x limb index).
asm(R"(
    .text

# (rdi)[0..16) += (rsi)[0..16) x rdx. Without redc, (rdi)[16] := the carry limb. With redc,
# the row makes (rdi)[0] zero (not stored), the carry limb and r11 (a carry bit) are added
# to (rdi)[16], r11 takes the bit out, and rdx becomes the next row's multiplier, computed
# from the new (rdi)[1] kept in rbx, so that the next row need not wait for memory.
.macro OX_MULX_ROW redc
    xor %r10d, %r10d
    mulx 0(%rsi), %rax, %r8
    adcx 0(%rdi), %rax
  .if \redc == 0
    mov %rax, 0(%rdi)
  .endif
  .irp j, 1, 3, 5, 7, 9, 11, 13, 15
    mulx 8*\j(%rsi), %rax, %r9
    adcx 8*\j(%rdi), %rax
    adox %r8, %rax
    mov %rax, 8*\j(%rdi)
   .if \redc && \j == 1
    mov %rax, %rbx
   .endif
   .if \j < 15
    mulx 8*\j+8(%rsi), %rax, %r8
    adcx 8*\j+8(%rdi), %rax
    adox %r9, %rax
    mov %rax, 8*\j+8(%rdi)
   .endif
  .endr
  .if \redc
    mov -8(%rsp), %rdx
    mulx %rbx, %rdx, %rbx
  .endif
    # The top limb of the row's sum fits, so both chains end here without a carry.
    adcx %r10, %r9
    adox %r10, %r9
  .if \redc
    adcx %r11, %r9
    adox 128(%rdi), %r9
    mov %r9, 128(%rdi)
    mov $0, %r11d
    adcx %r10, %r11
    adox %r10, %r11
  .else
    mov %r9, 128(%rdi)
  .endif
.endm

# (rdi)[2i+1..i+16) += (rsi)[i+1..16) x (rsi)[i]; (rdi)[i+16] := the carry limb.
.macro OX_MULX_SQR_ROW i
    mov 8*\i(%rsi), %rdx
    xor %r10d, %r10d
  .irp j, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
   .if \j > \i
    .if \j & 1
    mulx 8*\j(%rsi), %rax, %r9
    adcx 8*\i+8*\j(%rdi), %rax
     .if \j > \i + 1
    adox %r8, %rax
     .endif
    .else
    mulx 8*\j(%rsi), %rax, %r8
    adcx 8*\i+8*\j(%rdi), %rax
     .if \j > \i + 1
    adox %r9, %rax
     .endif
    .endif
    mov %rax, 8*\i+8*\j(%rdi)
   .endif
  .endr
    adcx %r10, %r9
    adox %r10, %r9
    mov %r9, 8*\i+128(%rdi)
.endm

# void ox_mpk_mulx16_mul(uint64_t* t, const uint64_t* a, const uint64_t* b)
    .p2align 5
    .globl ox_mpk_mulx16_mul
    .hidden ox_mpk_mulx16_mul
    .type ox_mpk_mulx16_mul, @function
ox_mpk_mulx16_mul:
    .cfi_startproc
    mov %rdx, %rcx
    xor %eax, %eax
  .irp k, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    mov %rax, 8*\k(%rdi)
  .endr
    mov $16, %r11d
1:
    mov (%rcx), %rdx
    OX_MULX_ROW 0
    lea 8(%rdi), %rdi
    lea 8(%rcx), %rcx
    dec %r11d
    jnz 1b
    ret
    .cfi_endproc
    .size ox_mpk_mulx16_mul, .-ox_mpk_mulx16_mul

# void ox_mpk_mulx16_sqr(uint64_t* t, const uint64_t* a): the products below the diagonal,
# then all of them doubled with the squares added in one pass.
    .p2align 5
    .globl ox_mpk_mulx16_sqr
    .hidden ox_mpk_mulx16_sqr
    .type ox_mpk_mulx16_sqr, @function
ox_mpk_mulx16_sqr:
    .cfi_startproc
    xor %eax, %eax
  .irp k, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    mov %rax, 8*\k(%rdi)
  .endr
    mov %rax, 248(%rdi)
  .irp i, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14
    OX_MULX_SQR_ROW \i
  .endr
    xor %r10d, %r10d
  .irp k, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    mov 8*\k(%rsi), %rdx
    mulx %rdx, %rax, %rcx
    mov 16*\k(%rdi), %r8
    mov 16*\k+8(%rdi), %r9
    adcx %r8, %r8
    adcx %r9, %r9
    adox %rax, %r8
    adox %rcx, %r9
    mov %r8, 16*\k(%rdi)
    mov %r9, 16*\k+8(%rdi)
  .endr
    ret
    .cfi_endproc
    .size ox_mpk_mulx16_sqr, .-ox_mpk_mulx16_sqr

# void ox_mpk_mulx16_redc(uint64_t* r, uint64_t* t, const uint64_t* m, uint64_t n0). The
# arguments move to rdi = t, rsi = m; r and n0 wait in the red zone, below the saved rbx,
# leaving rcx for the row count. The result t' = t[16..32) + carry x 2^1024 is below 2m; r = t' - m when that does
# not borrow (or the carry is set), else t', chosen by cmov with both values read.
    .p2align 5
    .globl ox_mpk_mulx16_redc
    .hidden ox_mpk_mulx16_redc
    .type ox_mpk_mulx16_redc, @function
ox_mpk_mulx16_redc:
    .cfi_startproc
    push %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_offset %rbx, -16
    mov %rdi, -16(%rsp)
    mov %rcx, -8(%rsp)
    mov %rsi, %rdi
    mov %rdx, %rsi
    xor %r11d, %r11d
    mov $16, %ecx
    mov (%rdi), %rdx
    imul -8(%rsp), %rdx
1:
    OX_MULX_ROW 1
    lea 8(%rdi), %rdi
    dec %ecx
    jnz 1b
    # rdi = t + 16 limbs now.
    mov -16(%rsp), %rcx
    mov 0(%rdi), %rax
    sub 0(%rsi), %rax
    mov %rax, 0(%rcx)
  .irp k, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    mov 8*\k(%rdi), %rax
    sbb 8*\k(%rsi), %rax
    mov %rax, 8*\k(%rcx)
  .endr
    # CF := the subtraction borrowed with no carry to make up for it.
    sbb $0, %r11
  .irp k, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    mov 8*\k(%rcx), %rax
    cmovc 8*\k(%rdi), %rax
    mov %rax, 8*\k(%rcx)
  .endr
    pop %rbx
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbx
    ret
    .cfi_endproc
    .size ox_mpk_mulx16_redc, .-ox_mpk_mulx16_redc

    .purgem OX_MULX_ROW
    .purgem OX_MULX_SQR_ROW
)");

extern "C" {
// C linkage keeps these names unmangled, so that they match the labels in the assembly.
void ox_mpk_mulx16_mul(uint64_t* t, const uint64_t* a, const uint64_t* b);
void ox_mpk_mulx16_sqr(uint64_t* t, const uint64_t* a);
void ox_mpk_mulx16_redc(uint64_t* r, uint64_t* t, const uint64_t* m, uint64_t n0);
}

#endif  // OX_MP_MULX

namespace mpk::mulx16 {

namespace {

// MULX belongs to BMI2, ADCX and ADOX to ADX. A processor may have the first without the second,
// so both bits must be set.
bool ProcessorHasMulx()
{
#ifdef OX_MP_MULX
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Returns 0 when the processor does not offer leaf 7; the registers then hold no answer and
    // must not be read.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    constexpr unsigned kBmi2 = 1u << 8, kAdx = 1u << 19;
    return (ebx & (kBmi2 | kAdx)) == (kBmi2 | kAdx);
#else
    return false;
#endif
}

// Guards no other data, so InUse() can read it with relaxed ordering.
std::atomic<bool> gEnabled{true};

}  // namespace

bool InUse()
{
    // The static runs cpuid once, on the first call, and its initialization is thread-safe. The
    // switch is read afresh on each call, so Enable() still takes effect later.
    static const bool hasMulx = ProcessorHasMulx();
    return hasMulx && gEnabled.load(std::memory_order_relaxed);
}

// Returns the switch as it was, not whether the kernels ran: on a processor without ADX it can
// return true while InUse() stays false.
bool Enable(bool enable)
{
    return gEnabled.exchange(enable);
}

#ifdef OX_MP_MULX

// t must not overlap a or b, because its low half is cleared before they are read. The high half
// needs no clearing: row i stores its carry limb in t[i+16] before a later row adds to it.
void Mul(uint64_t* t, const uint64_t* a, const uint64_t* b)
{
    ox_mpk_mulx16_mul(t, a, b);
}

// Computes 120 products off the diagonal, doubles them and adds 16 squares, 136 multiplications
// instead of 256. No row reaches t[31], which is why the kernel clears it up front. t must not
// overlap a.
void Sqr(uint64_t* t, const uint64_t* a)
{
    ox_mpk_mulx16_sqr(t, a);
}

// One subtraction of m is enough at the end: t is below m 2^1024 and the rows add less than
// another m 2^1024, so the quotient is below 2m. The last pass reads t again after r has been
// written, hence the ban on overlap.
void Redc(uint64_t* r, uint64_t* t, const uint64_t* m, uint64_t n0)
{
    ox_mpk_mulx16_redc(r, t, m, n0);
}

#else

void Mul(uint64_t*, const uint64_t*, const uint64_t*)
{
    // A string literal is a non-null pointer, so its negation is false and the assertion fails
    // when reached. Callers that ask InUse() first do not get here.
    OX_ASSERT(!"no MULX kernels in this build");
}

void Sqr(uint64_t*, const uint64_t*)
{
    OX_ASSERT(!"no MULX kernels in this build");
}

void Redc(uint64_t*, uint64_t*, const uint64_t*, uint64_t)
{
    OX_ASSERT(!"no MULX kernels in this build");
}

#endif

}  // namespace mpk::mulx16
