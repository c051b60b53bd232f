// The samplers' vector blend: SSE2 on x86, WebAssembly SIMD in the page's
// build. MINIHOST_VECTOR_BLEND says whether either is there; without one
// every sample takes the plain weighted sum.
#pragma once

#include "minihost/services/bilinear_simd128.h"
#include "minihost/services/bilinear_sse2.h"

#if defined(__SSE2__) || defined(__wasm_simd128__)
#define MINIHOST_VECTOR_BLEND 1
#else
#define MINIHOST_VECTOR_BLEND 0
#endif
