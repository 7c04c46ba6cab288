// What an x86 processor offers beyond its baseline, asked where no
// instruction beyond the baseline may stand: a function built with a wider
// instruction set enabled could use it before it has asked.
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

// The processor must have the instructions (AVX-512 F, BW, VL and VBMI,
// POPCNT and BMI), and the system must save the registers they use: the SSE
// and AVX state, the mask registers and both parts of the 512-bit registers
// (bits 1, 2, 5, 6 and 7 of XCR0). Where the system has not enabled them, the
// instructions fault as unknown ones, however much the processor has them.
bool processor_has_avx512()
{
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    const bool osxsave = (ecx & bit_OSXSAVE) != 0, popcnt = (ecx & bit_POPCNT) != 0;
    if (!osxsave || !popcnt)
        return false;
    constexpr unsigned long long zmm_state = 0xe6;
    if ((saved_state() & zmm_state) != zmm_state)
        return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0 && (ebx & bit_AVX512VL) != 0 &&
           (ebx & bit_BMI) != 0 && (ecx & bit_AVX512VBMI) != 0;
}

#else

// Debian's 32-bit x86 asks for an i686, which may be without SSE2.
bool processor_has_sse2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}

#endif
