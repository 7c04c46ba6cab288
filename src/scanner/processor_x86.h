// Private to the scanner and to its tests: what an x86-64 processor and its
// system answer about the AVX-512 variant's instructions, and the decision
// made from the answers, kept apart from the asking so that a test can give
// the answers of a processor or a system that lacks a part.
#pragma once

#if defined(__x86_64__)

struct x86_answers {
    unsigned basic_ecx;              // CPUID leaf 1, ECX; 0 where the leaf is missing
    unsigned extended_ebx;           // CPUID leaf 7, subleaf 0, EBX and ECX; 0 where it is missing
    unsigned extended_ecx;
    unsigned long long saved_state;  // XCR0 where the system has enabled XGETBV (OSXSAVE), else 0
};

// What this processor and its system answer.
x86_answers ask_processor();

// Whether the AVX-512 variant runs where they answer ANSWERS.
bool avx512_runs(const x86_answers &answers);

#endif
