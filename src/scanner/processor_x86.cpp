// What an x86-64 processor offers beyond SSE2, asked where no instruction
// beyond SSE2 may stand: a function built with AVX2 enabled could use it
// before it has asked.
bool processor_has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
}
