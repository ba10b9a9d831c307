// A model file from the hub made into its model around the test stand-ins,
// and the model run a step: what a file sizes is allocated at load or per
// frame, not while it is parsed, so the memory a file can make the programs
// take shows only here. The first byte picks the model; the rest is:
//   0: LFM3's config.json, the backbone fed a 64-row prefill and a decode row;
//   1: the LS-EEND bundle's metadata.json (its configuration inside), then
//      "\n--\n" and 16-bit audio the diarizer streams;
//   2, 3: a PocketTTS small pack's arch.json, "\n--\n", its pocket_state.json,
//      the engine (Mimi fused into the state model, or separate) prefilled
//      and run a few frames;
//   4, 5: Nemotron's (English, multilingual) streaming metadata.json, "\n--\n"
//      and 16-bit audio the recogniser streams.
// The stand-in bundles and files around the input keep the stand-ins' own
// geometry, so an input that changes it is mostly refused; what matters is
// that it is refused before anything it sizes is taken.
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/audio.hpp"
#include "speech/asr/lfm3/backbone.hpp"
#include "speech/asr/multilingual/streaming_manager.hpp"
#include "speech/asr/streaming/nemotron/streaming_manager.hpp"
#include "speech/diarization/lseend/diarizer.hpp"
#include "speech/tts/pockettts/small/small_engine.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "tests/fuzz/drivers/scratch.hpp"
#include "tests/plugins/lfm3_standins.hpp"
#include "tests/plugins/lseend_voice_models.hpp"
#include "tests/plugins/multilingual_tone_bundles.hpp"
#include "tests/plugins/pocket_tts_bundles.hpp"
#include "tests/plugins/streaming_tone_bundles.hpp"
#include "tests/speech/tts/pockettts/sentencepiece_model_writer.hpp"

namespace zov::fuzz {

namespace {

namespace cm = platform::coreml;
namespace lfm3 = testing::lfm3;
namespace pocket = testing::pocket;
namespace tone = testing::tone;

// The stand-ins of PocketTTS and the streaming recognisers are executor
// plugins of the build, named before the first model load of the process.
const bool pluginsNamed = [] {
    std::string value = std::getenv("ZOV_COREML_PLUGINS") ? std::getenv("ZOV_COREML_PLUGINS") : "";
    for (const char* name : {"pocket_tts_models", "streaming_tone_executors", "multilingual_tone_executors"}) {
        const std::string plugin = std::string(ZOV_BINARY_DIR "/plugins/libzov_plugin_") + name + ".so";
        if (value.find(plugin) == std::string::npos) value = value.empty() ? plugin : value + ":" + plugin;
    }
    ::setenv("ZOV_COREML_PLUGINS", value.c_str(), 1);
    return true;
}();

// The LFM3 stand-in bundles and embedding table, written and loaded once.
struct LFM3Stand {
    ScratchFolder folder{"zov-fuzz-lfm3"};
    std::map<std::string, speech::LFM3AudioStageModel> stages;
    cm::MLModel head;

    LFM3Stand() {
        lfm3::registerExecutors();
        lfm3::writeBackbone(folder.path(), lfm3::defaultFunctions());
        std::vector<std::int32_t> ids{1, 2, 3, 7, lfm3::kEndId};
        lfm3::writeEmbedding(folder / "embed.bin", ids);
        const std::vector<std::string> names{"LFM3-A-C4160-int8b32", "LFM3-B-C4160-int8b32"};
        for (std::size_t i = 0; i < names.size(); ++i)
            for (const auto& f : lfm3::defaultFunctions()) {
                cm::MLModelConfiguration c;
                c.functionName = f.name;
                stages[std::to_string(i) + ":" + f.name] = cm::MLModel::load(folder / (names[i] + ".mlmodelc"), c);
            }
        head = cm::MLModel::load(folder / "LFM3-Head-int8b32.mlmodelc");
    }
    static LFM3Stand& get() {
        static LFM3Stand s;
        return s;
    }
};

void lfm3Backbone(std::string_view configText) {
    auto& stand = LFM3Stand::get();
    auto config = speech::LFM3AudioPackConfig::parse(std::string(configText));
    auto table = speech::LFM3AudioEmbeddingTable::load(stand.folder / "embed.bin", lfm3::kVocab, 2048);
    cm::DescribedMemory memory("config.json");
    speech::LFM3AudioCoreMLBackbone backbone(config, table, stand.stages, stand.head, memory);
    (void)backbone.feed(speech::LFM3AudioRows::tokens(std::vector<std::int32_t>(64, 7)),
                        speech::LFM3AudioWant::hidden());
    (void)backbone.feed(speech::LFM3AudioRows::tokens({7}), speech::LFM3AudioWant::token({lfm3::kDecoyId}));
}

void lseendDiarizer(std::string_view input) {
    static const bool registered = [] {
        test::lseend_voices::registerExecutors();
        return true;
    }();
    (void)registered;
    const auto p = parts(input, 2);
    ScratchFolder folder;
    const auto bundle = folder / "ls_eend_dih3_100ms.mlmodelc";
    folder.write("ls_eend_dih3_100ms.mlmodelc/coremldata.bin", "stand-in");
    folder.write("ls_eend_dih3_100ms.mlmodelc/metadata.json", p[0]);
    auto model = std::make_shared<speech::LSEENDModel>(bundle, cm::MLComputeUnits::cpuOnly);
    speech::LSEENDDiarizer diarizer(model);
    auto audio = samplesOf(p[1]);
    audio.resize(std::max<std::size_t>(audio.size(), 4000), 0.0f);  // a chunk or two at the stand-in's geometry
    diarizer.addAudio(audio, std::nullopt);
    (void)diarizer.process();
    (void)diarizer.finalizeSession();
}

// A small pack of the stand-in geometry, written once; each input replaces
// its arch.json and pocket_state.json.
const std::filesystem::path& smallPack() {
    static const ScratchFolder folder("zov-fuzz-pocket");
    static const bool written = [] {
        const pocket::SmallGeometry g;
        pocket::writeBundle(folder / "pocket_state.mlmodelc", pocket::smallStateModel(g));
        pocket::writeBundle(folder / "mimi_decoder.mlmodelc", pocket::smallMimiDecoder(g));
        const auto c = folder / "constants_bin";
        std::vector<float> bos(static_cast<std::size_t>(g.ldim), 0.25f);
        pocket::writeFile(c / "bos_emb.bin", pocket::floatBytes(bos));
        pocket::writeFile(c / "text_embed_table.bin",
                          pocket::floatBytes(std::vector<float>(static_cast<std::size_t>(96 * g.dModel), 0.5f)));
        pocket::writeFile(c / "tokenizer.model", test::spm::characterModel());
        return true;
    }();
    (void)written;
    return folder.path();
}

void pocketSmall(std::string_view input, speech::PocketTtsSmallMimiPrecision precision) {
    const auto p = parts(input, 2);
    const auto& pack = smallPack();
    pocket::writeFile(pack / "arch.json", std::string(p[0]));
    pocket::writeFile(pack / "pocket_state.json", std::string(p[1]));
    speech::PocketTtsSmallEngine engine(
        speech::PocketTtsSmallModels::load(pack, cm::MLComputeUnits::cpuOnly, precision),
        speech::PocketTtsSmallConstants::load(pack));
    engine.resetToZero();
    const auto& arch = engine.arch();
    const auto width = static_cast<std::size_t>(std::clamp<std::int64_t>(arch.dModel, 0, 4096));
    engine.prefill(std::vector<float>(3 * width, 0.5f), 3);
    const auto ldim = static_cast<std::size_t>(std::clamp<std::int64_t>(arch.ldim, 0, 4096));
    for (int frame = 0; frame < 3; ++frame)
        (void)engine.generateDecodeFrame(std::vector<float>(ldim, 0.25f), std::vector<float>(ldim, 0.0f));
}

// The Nemotron stand-in repository, written once; each input replaces its
// metadata.json.
const std::filesystem::path& nemotronRepository() {
    static const ScratchFolder folder("zov-fuzz-nemotron");
    static const bool written = (tone::writeNemotronRepository(folder.path(), tone::nemotronSpec(560)), true);
    (void)written;
    return folder.path();
}

// The audio of an input, at least `samples` long (a chunk at the stand-in's geometry).
platform::media::PCMBuffer pcmOf(std::string_view bytes, std::size_t samples) {
    auto audio = samplesOf(bytes);
    audio.resize(std::max(audio.size(), samples), 0.0f);
    const auto format = *platform::media::AudioFormat::standard(16000, 1);
    auto buffer = *platform::media::PCMBuffer::make(format, static_cast<std::uint32_t>(audio.size()));
    std::copy(audio.begin(), audio.end(), buffer.floatChannelData()[0]);
    buffer.setFrameLength(static_cast<std::uint32_t>(audio.size()));
    return buffer;
}

void nemotron(std::string_view input) {
    const auto p = parts(input, 2);
    const auto& repository = nemotronRepository();
    pocket::writeFile(repository / "metadata.json", std::string(p[0]));
    speech::StreamingNemotronAsrManager manager(std::nullopt, speech::NemotronChunkSize::ms560);
    manager.loadModels(repository);
    (void)manager.process(pcmOf(p[1], 9000));
    (void)manager.finish();
}

// The multilingual stand-in variant, written once; each input replaces its
// metadata.json.
const std::filesystem::path& multilingualVariant() {
    static const ScratchFolder folder("zov-fuzz-multilingual");
    static const bool written = (tone::writeMultilingualVariant(folder.path(), tone::MultilingualBundleSet{}), true);
    (void)written;
    return folder.path();
}

void multilingual(std::string_view input) {
    const auto p = parts(input, 2);
    const auto& variant = multilingualVariant();
    pocket::writeFile(variant / "metadata.json", std::string(p[0]));
    speech::StreamingNemotronMultilingualAsrManager manager;
    manager.loadModels(variant);
    (void)manager.process(pcmOf(p[1], 18000));
    (void)manager.finish();
}

}  // namespace

int modelLoad(const std::uint8_t* data, std::size_t size) {
    (void)pluginsNamed;
    const auto [selector, rest] = select(data, size, 6);
    try {
        switch (selector) {
            case 0: lfm3Backbone(rest); break;
            case 1: lseendDiarizer(rest); break;
            case 2: pocketSmall(rest, speech::PocketTtsSmallMimiPrecision::fp16Fused); break;
            case 3: pocketSmall(rest, speech::PocketTtsSmallMimiPrecision::fp32); break;
            case 4: nemotron(rest); break;
            default: multilingual(rest); break;
        }
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace zov::fuzz
