// What an x86 processor offers beyond its baseline, asked where no
// instruction beyond the baseline may stand: a function built with a wider
// instruction set enabled could use it before it has asked.
#include "scanner/processor_x86.h"

#include <cpuid.h>

#if defined(__x86_64__)

bool processor_has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
}

namespace {

// The state components that the system saves on a switch of threads (XCR0);
// only valid where CPUID says that the system has enabled XGETBV (OSXSAVE).
unsigned long long saved_state()
{
    unsigned low, high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return static_cast<unsigned long long>(high) << 32 | low;
}

} // namespace

x86_answers ask_processor()
{
    x86_answers answers{0, 0, 0, 0};
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0)
        answers.basic_ecx = ecx;
    // Where the system has not enabled it, XGETBV faults as an unknown
    // instruction.
    if ((answers.basic_ecx & bit_OSXSAVE) != 0)
        answers.saved_state = saved_state();
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
        answers.extended_ebx = ebx;
        answers.extended_ecx = ecx;
    }
    return answers;
}

// The processor must have the instructions (AVX-512 F, BW, VL and VBMI,
// POPCNT and BMI), and the system must save the registers they use: the SSE
// and AVX state, the mask registers and both parts of the 512-bit registers
// (bits 1, 2, 5, 6 and 7 of XCR0). Where the system has not enabled them, the
// instructions fault as unknown ones, however much the processor has them.
bool avx512_runs(const x86_answers &answers)
{
    constexpr unsigned long long zmm_state = 0xe6;
    return (answers.basic_ecx & bit_POPCNT) != 0 && (answers.saved_state & zmm_state) == zmm_state &&
           (answers.extended_ebx & bit_AVX512F) != 0 && (answers.extended_ebx & bit_AVX512BW) != 0 &&
           (answers.extended_ebx & bit_AVX512VL) != 0 && (answers.extended_ebx & bit_BMI) != 0 &&
           (answers.extended_ecx & bit_AVX512VBMI) != 0;
}

bool processor_has_avx512()
{
    return avx512_runs(ask_processor());
}

#else

// Debian's 32-bit x86 asks for an i686, which may be without SSE2.
bool processor_has_sse2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}

#endif
