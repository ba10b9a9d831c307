// Model descriptions from the hub: a compiled bundle's or package's
// metadata.json (either form), a Core AI bundle's metadata.json, and the
// model configuration files that sit beside the bundles.
#include <exception>

#include "platform/coreai/model.hpp"
#include "platform/coreml/model.hpp"
#include "speech/asr/lfm3/pack_config.hpp"
#include "speech/asr/multilingual/config.hpp"
#include "speech/asr/streaming/nemotron/config.hpp"
#include "speech/tts/pockettts/small/small_constants.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "tests/fuzz/drivers/scratch.hpp"

namespace zov::fuzz {

int modelDescription(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = select(data, size, 7);
    const std::string text(rest);
    try {
        switch (selector) {
            case 0: {
                const auto d = platform::coreml::parseBundleDescription(text, "metadata.json");
                (void)d.function(d.defaultFunctionName);
                break;
            }
            case 1: {
                ScratchFolder folder;
                folder.write("Model.aimodelc/metadata.json", rest);
                platform::coreai::AIModel(folder.path() / "Model.aimodelc", {});
                break;
            }
            case 2: (void)speech::NemotronStreamingConfig::fromJSON(text); break;
            case 3: (void)speech::NemotronMultilingualStreamingConfig::fromJSON(text); break;
            case 4: (void)speech::LFM3AudioPackConfig::parse(text); break;
            case 5: (void)speech::PocketTtsSmallArch::decode(rest); break;
            default: (void)speech::PocketTtsSmallStateInfo::decode(rest); break;
        }
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace zov::fuzz
