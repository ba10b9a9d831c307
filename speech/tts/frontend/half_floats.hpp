#pragma once
// Bulk conversion between 32-bit and 16-bit floats (round to nearest even),
// for model caches and scores of millions of values. Uses the processor's
// conversion instructions where it has them.
#include <cstddef>

#include "platform/coreml/multi_array.hpp"

namespace zov::speech::HalfFloats {

void fromFloats(const float* src, platform::coreml::Float16* dst, std::size_t n);
void toFloats(const platform::coreml::Float16* src, float* dst, std::size_t n);

}  // namespace zov::speech::HalfFloats
