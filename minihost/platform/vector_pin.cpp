/*
 * Turns an environment word into a level fixed at the first call, so later changes to the variable
 * do nothing.
 */
#include "minihost/platform/vector_pin.h"

#include <cstdlib>
#include <cstring>

namespace minihost {

VectorPin PinnedVectorLevel()
{
    static const VectorPin pin = [] {
        const char *word = std::getenv("ONDULA_SIMD");
        if (word == nullptr)
            return VectorPin::None;
        if (std::strcmp(word, "baseline") == 0 || std::strcmp(word, "off") == 0)
            return VectorPin::Baseline;
        if (std::strcmp(word, "avx2") == 0)
            return VectorPin::Avx2;
        // Matching is case-sensitive: "AVX2" pins nothing.
        return VectorPin::None;
    }();
    return pin;
}

}  // namespace minihost
