// Executors for the model layer's own tests: "plugin_doubler" doubles its
// float input "x" into output "y".
#include "platform/coreml/executor.hpp"

using namespace zov::platform::coreml;

ZOV_COREML_PLUGIN_ENTRY {
    registrar.add("plugin_doubler", "*", makeFunctionExecutor([](const auto& inputs, const MLState*) {
                      MLMultiArray x = *inputs.at("x").multiArrayValue();
                      MLMultiArray y(x.shape(), MLMultiArrayDataType::float32);
                      for (std::int64_t i = 0; i < x.count(); ++i) y[i] = 2.0 * x[i];
                      return std::map<std::string, MLFeatureValue>{{"y", MLFeatureValue(y)}};
                  }));
}
