// The 8-bit rows in WebAssembly SIMD (the page's build).
#pragma once

#include "minihost/kit/pixel_rows.h"

namespace minihost::kit {

#if defined(__wasm_simd128__)
VectorRows8 Simd128RowsOf(ChannelOrder order, Alpha alpha);
#endif

}  // namespace minihost::kit
