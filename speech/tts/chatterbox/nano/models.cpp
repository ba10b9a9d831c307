#include "speech/tts/chatterbox/nano/models.hpp"

#include "speech/runtime/logger.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/tts/chatterbox/constants.hpp"
#include "speech/tts/chatterbox/model_files.hpp"

namespace zov::speech {

namespace {
const AppLogger& logger() {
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
    m.repoDir = ChatterboxModelFiles::ensurePresent(files, directory, progressHandler, logger(), cancel);
    m.prefill = ChatterboxModelFiles::loadBundle(m.repoDir, files.bundles[0]);
    m.decode = ChatterboxModelFiles::loadBundle(m.repoDir, files.bundles[1]);
    m.flow = ChatterboxModelFiles::loadBundle(m.repoDir, files.bundles[2]);
    m.vocoder = ChatterboxModelFiles::loadBundle(m.repoDir, files.bundles[3]);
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
        logger(), cancel);
    return m;
}

}  // namespace zov::speech
