#include "speech/diarization/nemotron3/config.hpp"

#include <utility>

namespace zov::speech {

const char* Nemotron3Error::prefix(Case kind) {
    switch (kind) {
        case Case::modelLoadFailed: return "Failed to load Nemotron 3 diarization model: ";
        case Case::inferenceFailed: return "Nemotron 3 diarization inference failed: ";
        case Case::invalidState: return "Invalid Nemotron 3 diarization state: ";
    }
    return "";
}

Nemotron3Config::Nemotron3Config(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                                 std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                                 std::string modelFileName, bool splitGraph)
    : chunkLen(chunkLen),
      chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext),
      fifoLen(fifoLen),
      spkcacheLen(spkcacheLen),
      spkcacheUpdatePeriod(spkcacheUpdatePeriod),
      modelFileName(std::move(modelFileName)),
      splitGraph(splitGraph) {
    // A chunk with no core would never advance, and negative sizes have no
    // meaning for the arrays they size.
    if (chunkLen < 1 || chunkLeftContext < 0 || chunkRightContext < 0 || fifoLen < 0 || spkcacheLen < 0 ||
        spkcacheUpdatePeriod < 1)
        throw zov::Error("Nemotron 3 configuration needs a positive chunk length and update period and "
                         "non-negative context, FIFO and cache lengths");
}

namespace {

Nemotron3Config make(std::int64_t chunkLen, std::int64_t right, std::int64_t fifo, std::int64_t cache,
                     std::int64_t period, const char* file, bool split = false) {
    return Nemotron3Config(chunkLen, 0, right, fifo, cache, period, file, split);
}

}  // namespace

// Function-local statics give the one-time, thread-safe creation.
Nemotron3Config Nemotron3Config::offline() {
    static const Nemotron3Config c = make(340, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc");
    return c;
}
Nemotron3Config Nemotron3Config::low() {
    static const Nemotron3Config c = make(9, 4, 264, 264, 222, "Nemotron3Diarizer_low.mlmodelc");
    return c;
}
Nemotron3Config Nemotron3Config::veryLow() {
    static const Nemotron3Config c = make(6, 2, 264, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc");
    return c;
}
Nemotron3Config Nemotron3Config::ultraLow() {
    static const Nemotron3Config c = make(3, 1, 264, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc");
    return c;
}
Nemotron3Config Nemotron3Config::fast() {
    static const Nemotron3Config c = make(9, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc");
    return c;
}
Nemotron3Config Nemotron3Config::efficient() {
    static const Nemotron3Config c = make(48, 4, 264, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc");
    return c;
}
Nemotron3Config Nemotron3Config::fast24() {
    static const Nemotron3Config c = make(24, 4, 40, 264, 40, "Nemotron3Diarizer_fast24.mlmodelc");
    return c;
}
Nemotron3Config Nemotron3Config::fast32() {
    static const Nemotron3Config c = make(32, 4, 40, 264, 40, "Nemotron3Diarizer_fast32.mlmodelc");
    return c;
}
Nemotron3Config Nemotron3Config::fast128() {
    static const Nemotron3Config c = make(128, 4, 40, 264, 40, "Nemotron3Diarizer_fast128.mlmodelc");
    return c;
}

std::optional<Nemotron3Config> Nemotron3Config::preset(const std::string& name) {
    static const std::string suffix = "-int8";
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        if (auto base = preset(name.substr(0, name.size() - suffix.size()))) {
            std::string file = base->modelFileName;
            static const std::string ext = ".mlmodelc";
            static const std::string replacement = "_int8.mlmodelc";
            for (std::size_t pos = file.find(ext); pos != std::string::npos;
                 pos = file.find(ext, pos + replacement.size()))
                file.replace(pos, ext.size(), replacement);
            base->modelFileName = file;
            return base;
        }
    }
    if (name == "offline") return offline();
    if (name == "low") return low();
    if (name == "verylow") return veryLow();
    if (name == "ultra") return ultraLow();
    if (name == "fast") return fast();
    if (name == "fast24") return fast24();
    if (name == "fast32") return fast32();
    if (name == "fast128") return fast128();
    if (name == "efficient") return efficient();
    if (name == "fast32-split") return make(32, 4, 40, 264, 40, "Nemotron3Diarizer_s32_split.mlmodelc", true);
    if (name == "fast32-split-w8a8") return make(32, 4, 40, 264, 40, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true);
    if (name == "c128-split") return make(128, 4, 40, 264, 40, "Nemotron3Diarizer_c128_split.mlmodelc", true);
    if (name == "c128-split-w8a8") return make(128, 4, 40, 264, 40, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true);
    if (name == "c192-split") return make(192, 4, 40, 264, 40, "Nemotron3Diarizer_c192_split.mlmodelc", true);
    if (name == "c256-split") return make(256, 4, 40, 264, 40, "Nemotron3Diarizer_c256_split.mlmodelc", true);
    return std::nullopt;
}

}  // namespace zov::speech
