// The version word and capability flags the effect reports at global setup.
// The registration resource carries the same two values; both take them from
// here. The macros are plain so that a resource compiler can read them too.
#ifndef ONDULA_SETUP_VERSION_H
#define ONDULA_SETUP_VERSION_H

#define ONDULA_VERSION_WORD 0x120601
// TimeVarying | UsesOutputExtent | ExpandsOutput | DeepColor
#define ONDULA_CAPABILITY_FLAGS 0x2000244

#if defined(__cplusplus)
#include <cstdint>

#include "host/host_interface.h"

namespace ondula {

inline constexpr uint32_t OndulaVersionWord = ONDULA_VERSION_WORD;
inline constexpr uint32_t OndulaCapabilityFlags = ONDULA_CAPABILITY_FLAGS;
static_assert(OndulaCapabilityFlags ==
              (OutFlagTimeVarying | OutFlagUsesOutputExtent |
               OutFlagExpandsOutput | OutFlagDeepColor));

// The version the About text shows; not derived from the version word.
inline constexpr int32_t OndulaAboutMajor = 2;
inline constexpr int32_t OndulaAboutMinor = 4;

}  // namespace ondula
#endif

#endif
