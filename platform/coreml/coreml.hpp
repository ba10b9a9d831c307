#pragma once
// The model runtime layer: multi-arrays, features, models, executors.
#include "platform/coreml/capabilities.hpp"
#include "platform/coreml/executor.hpp"
#include "platform/coreml/features.hpp"
#include "platform/coreml/model.hpp"
#include "platform/coreml/multi_array.hpp"
