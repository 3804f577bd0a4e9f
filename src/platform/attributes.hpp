// Compiler-specific function attributes, spelled once for GCC, clang and MSVC.
//
// Each macro is a C++ attribute, so it stands where the attribute it names would: before the
// declaration, or before `inline`. GCC and clang (clang-cl too) take the gnu:: spellings, MSVC its
// own; any other compiler gets nothing, which changes speed, never meaning.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define MOVRA_ALWAYS_INLINE [[gnu::always_inline]]
#define MOVRA_NOINLINE [[gnu::noinline]]
#define MOVRA_COLD [[gnu::cold]]
#elif defined(_MSC_VER)
#define MOVRA_ALWAYS_INLINE [[msvc::forceinline]]
#define MOVRA_NOINLINE [[msvc::noinline]]
#define MOVRA_COLD
#else
#define MOVRA_ALWAYS_INLINE
#define MOVRA_NOINLINE
#define MOVRA_COLD
#endif

// A call in tail position made as a jump, for a hot path that hands its own arguments on
// unchanged to a helper of the same type: the helper keeps the caller's convention and the
// arguments stay where they are. Only clang on 32-bit x86 has to be told (docs/performance.md,
// "Notes from the code"); elsewhere it is nothing, as some targets cannot force the jump at all
// (PowerPC, to a function not local to the file).
#if defined(__clang__) && defined(__i386__)
#define MOVRA_TAIL_CALL [[clang::musttail]]
#else
#define MOVRA_TAIL_CALL
#endif
