#include "speech/tts/chatterbox/nano/models.hpp"

#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/tts/chatterbox/constants.hpp"
#include "speech/tts/chatterbox/model_files.hpp"

namespace zov::speech {

namespace {
const AppLogger& nanoModelsLogger() {
    static const AppLogger log("ChatterboxNanoModels");
    return log;
}
}  // namespace

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<std::filesystem::path>& directory,
                                                ChatterboxNanoOutputCapacity capacity,
                                                const ProgressHandler& progressHandler,
                                                const CancellationToken& cancel) {
    namespace N = ModelNames::ChatterboxNano;
    const ChatterboxModelFiles::SetFiles files{
        Repo::chatterboxNano,
        "chatterbox-nano",
        "Chatterbox Nano",
        "Chatterbox Nano",
        {N::prefillFile, N::decodeFile, ChatterboxNanoCapacity::flowFile(capacity),
         ChatterboxNanoCapacity::vocoderFile(capacity)},
        N::auxFiles,
        ChatterboxNanoCapacity::hubVariant(capacity)};
    ChatterboxNanoModels m;
    m.capacity = capacity;
    m.repoDir = ChatterboxModelFiles::ensurePresent(files, directory, progressHandler, nanoModelsLogger(), cancel);
    auto bundles = ChatterboxModelFiles::loadBundles(files, m.repoDir);
    m.prefill = std::move(bundles.prefill);
    m.decode = std::move(bundles.decode);
    m.flow = std::move(bundles.flow);
    m.vocoder = std::move(bundles.vocoder);
    ChatterboxModelFiles::loadAuxWithRepair(
        files, m.repoDir,
        [&] {
            namespace K = ChatterboxNanoConstants;
            auto tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(
                m.repoDir / N::vocabFile, m.repoDir / N::mergesFile, m.repoDir / N::addedTokensFile);
            const SafetensorsFile file(m.repoDir / N::tablesFile);
            auto tables = std::make_shared<ChatterboxTables::Nano>();
            tables->textEmb = file.table("text_emb");
            tables->speechEmb = file.table("speech_emb");
            auto voice = std::make_shared<const ChatterboxTables::Voice>(
                ChatterboxTables::loadVoice(m.repoDir / N::defaultVoiceFile));
            if (tables->textEmb.cols != K::hiddenSize || tables->speechEmb.cols != K::hiddenSize ||
                tables->textEmb.rows < K::textVocabSize || tables->speechEmb.rows < K::outputVocabSize)
                throw ChatterboxError::malformedAsset("tables dimensions mismatch");
            if (!ChatterboxTables::voiceFits(*voice, K::hiddenSize))
                throw ChatterboxError::malformedAsset("voice dimensions mismatch");
            tokenizer->validate(tables->textEmb.rows);
            m.tokenizer = std::move(tokenizer);
            m.tables = std::move(tables);
            m.voice = std::move(voice);
        },
        nanoModelsLogger(), cancel);
    return m;
}

}  // namespace zov::speech
