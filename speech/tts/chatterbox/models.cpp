#include "speech/tts/chatterbox/models.hpp"

#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/tts/chatterbox/model_files.hpp"

namespace zov::speech {

namespace {
const AppLogger& chatterboxModelsLogger() {
    static const AppLogger log("ChatterboxModels");
    return log;
}
}  // namespace

ChatterboxModels ChatterboxModels::load(const std::optional<std::filesystem::path>& directory,
                                        const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    namespace N = ModelNames::Chatterbox;
    const ChatterboxModelFiles::SetFiles files{Repo::chatterbox,
                                              "chatterbox",
                                              "Chatterbox Multilingual",
                                              "Chatterbox",
                                              {N::prefillFile, N::decodeFile, N::flowFile, N::vocoderFile},
                                              N::auxFiles,
                                              std::nullopt};
    ChatterboxModels m;
    m.repoDir = ChatterboxModelFiles::ensurePresent(files, directory, progressHandler, chatterboxModelsLogger(), cancel);
    auto bundles = ChatterboxModelFiles::loadBundles(files, m.repoDir);
    m.prefill = std::move(bundles.prefill);
    m.decode = std::move(bundles.decode);
    m.flow = std::move(bundles.flow);
    m.vocoder = std::move(bundles.vocoder);
    ChatterboxModelFiles::loadAuxWithRepair(
        files, m.repoDir,
        [&] {
            auto tokenizer = std::make_shared<const ChatterboxTokenizer>(m.repoDir / N::tokenizerFile);
            auto tables = std::make_shared<const ChatterboxTables>(ChatterboxTables::load(m.repoDir / N::tablesFile));
            auto voice = std::make_shared<const ChatterboxTables::Voice>(
                ChatterboxTables::loadVoice(m.repoDir / N::defaultVoiceFile));
            ChatterboxTables::validate(*tables, *voice);
            tokenizer->validate(tables->textEmb.rows);
            m.tokenizer = std::move(tokenizer);
            m.tables = std::move(tables);
            m.voice = std::move(voice);
        },
        chatterboxModelsLogger(), cancel);
    return m;
}

}  // namespace zov::speech
