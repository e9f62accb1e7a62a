#pragma once

// What the processor offers beyond the build's baseline, for code with a faster path where it
// can take one. The processor is asked once, when first wanted.
namespace CpuFeatures {

// True where the processor runs SSSE3 (x86 only; false elsewhere).
inline bool hasSsse3() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
#else
    return false;
#endif
}

} // namespace CpuFeatures
