#pragma once
// Model outputs into plain float lists whatever their element type and outer
// layout, and a prefill cache narrowed into a decode model's half-float state.
#include <cstdint>
#include <vector>

#include "platform/coreml/model.hpp"

namespace zov::speech::ChatterboxMLSupport {

// Row-major floats of a float16 or float32 array whose innermost stride is 1.
std::vector<float> floatBuffer(const platform::coreml::MLMultiArray& array);

// Writes layer l of each cache (values l x layerElements onward) into the
// state buffers "kv_k_<l>" and "kv_v_<l>" as half floats, straight from the
// caches' own memory. Refuses caches too short and buffers it cannot fill.
void seedState(const platform::coreml::MLState& state, const platform::coreml::MLMultiArray& kvK,
               const platform::coreml::MLMultiArray& kvV, std::int64_t layerCount, std::int64_t layerElements);

}  // namespace zov::speech::ChatterboxMLSupport
