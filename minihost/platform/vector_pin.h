// How wide the host library's vector code may go: ONDULA_SIMD, read once a
// process, pins a lower level for benchmarks and tests. The samplers, the
// batch blend and the kit's pixel rows all ask here. (The effect reads the
// same variable itself: it shares no code with its host.)
#pragma once

namespace minihost {

enum class VectorPin {
    None,      // unset, or a word not listed: the best the processor has
    Baseline,  // "baseline" (or "off", its older spelling): the plain code every processor of the
               // build runs
    Avx2,      // "avx2": nothing wider than AVX2
};

VectorPin PinnedVectorLevel();

}  // namespace minihost
