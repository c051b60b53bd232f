// What the two halves of our zlib subset share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zlib.h"

namespace ondula_zlib {

uint32_t Adler32(uint32_t adler, const Bytef *data, std::size_t size);

}  // namespace ondula_zlib
