#include "speech/runtime/model_catalogue.hpp"

#include <algorithm>
#include <cctype>

#include "platform/base/util.hpp"

namespace zov::speech::ModelNames {

namespace {

bool beginsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
NameSet unite(NameSet a, const NameSet& b) {
    a.insert(b.begin(), b.end());
    return a;
}

}  // namespace

// ================= Recognition families =================

namespace ASR {
const NameSet& requiredModels() {
    static const NameSet s{preprocessorFile, encoderFile, decoderFile, jointFile};
    return s;
}
const NameSet& requiredModelsFused() {
    static const NameSet s{preprocessorFile, decoderFile, jointFile};
    return s;
}
NameSet requiredModelsV3(ParakeetEncoderPrecision precision) {
    return {preprocessorFile, precision.encoderFileName(), decoderFile, jointV3File};
}
std::string vocabulary(Repo) { return vocabularyFile; }
}  // namespace ASR

namespace CTC {
const NameSet& requiredModels() {
    static const NameSet s{melSpectrogramPath, audioEncoderPath};
    return s;
}
}  // namespace CTC

namespace TDTJa {
const NameSet& requiredModels() {
    static const NameSet s{preprocessorFile, encoderFile, decoderFile, jointFile};
    return s;
}
}  // namespace TDTJa

namespace ParakeetEOU {
const NameSet& requiredModels() {
    static const NameSet s{encoderFile, decoderFile, jointFile, vocab};
    return s;
}
}  // namespace ParakeetEOU

namespace NemotronStreaming {
const NameSet& requiredModels() {
    static const NameSet s{preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata};
    return s;
}
}  // namespace NemotronStreaming

namespace NemotronTranscribeLite {
const NameSet& requiredModels() {
    static const NameSet s{encoderFile, ctcHeadFile, vocabularyFile, melWindowFile, melFilterbankFile};
    return s;
}
}  // namespace NemotronTranscribeLite

namespace Canary {
NameSet requiredModels(CanaryPrecision precision) {
    std::string enc = encoder, dec = decoder;
    if (precision == CanaryPrecision::int4) {
        enc = encoderInt4;
        dec = decoderInt4;
    } else if (precision == CanaryPrecision::int8) {
        enc = encoderInt8;
        dec = decoderInt8;
    }
    return {preprocessorFile, projectionFile, enc + ".mlmodelc", dec + ".mlmodelc", vocabularyFile};
}
}  // namespace Canary

namespace CohereTranscribe {
const NameSet& requiredModels() {
    static const NameSet s{encoderCompiledFile, decoderCacheExternalV3CompiledFile, vocab};
    return s;
}
const NameSet& requiredModelsV2() {
    static const NameSet s{encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab};
    return s;
}
const NameSet& requiredModelsLegacy() {
    static const NameSet s{encoderCompiledFile, decoderCacheExternalCompiledFile, vocab};
    return s;
}
}  // namespace CohereTranscribe

namespace ParaformerZh {
const NameSet& requiredModels() {
    static const NameSet s{preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File};
    return s;
}
}  // namespace ParaformerZh

namespace SenseVoice {
const NameSet& requiredModels() {
    static const NameSet s{preprocessorFile, encoderFile};
    return s;
}
NameSet requiredModels(const std::optional<std::string>& precision) {
    if (precision && *precision == "int8") return {preprocessorFile, encoderInt8File};
    if (precision && *precision == "fp32") return {preprocessorFile, encoderFp32File};
    return {preprocessorFile, encoderFile};
}
}  // namespace SenseVoice

namespace PeltoForms {
const NameSet& requiredModels() {
    static const NameSet s{modelFile};
    return s;
}
}  // namespace PeltoForms

namespace ParakeetUnified {
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& contextSuffix) {
    return UnifiedModelFamily::parakeetEnglish().streamingEncoderFile(precision, contextSuffix);
}
std::string offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return UnifiedModelFamily::parakeetEnglish().offlineEncoderFile(precision);
}
NameSet requiredModels(const std::optional<std::string>& variant) {
    NameSet s{decoderFile, jointDecisionFile, vocab, metadata};
    if (variant && beginsWith(*variant, "offline"))
        s.insert(endsWith(*variant, "fp16") ? offlineEncoderFp16File : offlineEncoderInt8File);
    return s;
}
}  // namespace ParakeetUnified

namespace NemotronUnified {
NameSet requiredModels(const std::optional<std::string>& variant) {
    const auto precision =
        variant && endsWith(*variant, "fp16") ? UnifiedEncoderPrecision::fp16 : UnifiedEncoderPrecision::int8;
    NameSet s{"nemotron_unified_decoder.mlmodelc", "nemotron_unified_joint_decision_single_step.mlmodelc", "vocab.json",
              "metadata.json"};
    if (variant && beginsWith(*variant, "offline"))
        s.insert(UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::auto_).offlineEncoderFile(precision));
    return s;
}
}  // namespace NemotronUnified

namespace LFM3Audio {
std::string compiledModelFile(const std::string& model) { return "coreml/" + model + ".mlmodelc"; }
std::string coreAIBundleFile(const std::string& model) { return "coreai/" + model + ".aimodel"; }
NameSet coreAIBundleFiles(const std::string& model) {
    const std::string bundle = coreAIBundleFile(model);
    return {bundle + "/main.mlirb", bundle + "/main.hash", bundle + "/metadata.json"};
}
const NameSet& languageModels() {
    static const NameSet s = [] {
        NameSet out;
        for (const auto& stage : backboneStages) out.insert(compiledModelFile(stage));
        out.insert(compiledModelFile(head));
        return out;
    }();
    return s;
}
const NameSet& sharedRecognitionModels() {
    static const NameSet s{compiledModelFile(encoder), packConfigFile, tokenizerFile, embeddingFile};
    return s;
}
const NameSet& recognitionModels() {
    static const NameSet s = unite(languageModels(), sharedRecognitionModels());
    return s;
}
const NameSet& speechCodecModels() {
    static const NameSet s{compiledModelFile(codec), codebookFile, codecHeadFile};
    return s;
}
const NameSet& speechModels() {
    static const NameSet s = unite(speechCodecModels(), NameSet{compiledModelFile(depthDecoder), depthTablesFile});
    return s;
}
const NameSet& requiredModels() {
    static const NameSet s = unite(recognitionModels(), speechModels());
    return s;
}
const NameSet& coreAIRequiredModels() {
    static const NameSet s = unite(coreAIBundleFiles(coreAILanguageModel), coreAIBundleFiles(coreAIDepthDecoder));
    return s;
}
NameSet requiredModels(const std::optional<std::string>& variant) {
    if (!variant) return requiredModels();
    if (*variant == "recognition") return recognitionModels();
    if (*variant == "coreai") return unite(sharedRecognitionModels(), speechCodecModels());
    if (*variant == "coreai-recognition") return sharedRecognitionModels();
    return requiredModels();
}
NameSet coreAIRequiredModels(const std::optional<std::string>& variant) {
    if (variant && *variant == "recognition") return coreAIBundleFiles(coreAILanguageModel);
    return coreAIRequiredModels();
}
}  // namespace LFM3Audio

// ================= Diarization and audio families =================

namespace Diarizer {
const NameSet& requiredModels() {
    static const NameSet s{segmentationFile, embeddingFile};
    return s;
}
}  // namespace Diarizer

namespace OfflineDiarizer {
const NameSet& requiredModels() {
    static const NameSet s{segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters};
    return s;
}
}  // namespace OfflineDiarizer

namespace Nemotron3 {
const NameSet& requiredAssets() {
    static const NameSet s{silenceEmbeddingFile, preEncodeProjectionFile};
    return s;
}
}  // namespace Nemotron3

namespace Sortformer {
std::string subdirectory(ModelPrecision precision) {
    return precision == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized";
}
std::string name(Variant variant) {
    switch (variant) {
    case Variant::fastV2: return "Sortformer_v2";
    case Variant::fastV2_1: return "Sortformer_v2.1";
    case Variant::balancedV2: return "SortformerNvidiaLow_v2";
    case Variant::balancedV2_1: return "SortformerNvidiaLow_v2.1";
    case Variant::highContextV2: return "SortformerNvidiaHigh_v2";
    case Variant::highContextV2_1: return "SortformerNvidiaHigh_v2.1";
    case Variant::efficientV2_1: return "SortformerEfficient_v2.1";
    }
    return "Sortformer_v2.1";
}
std::string fileName(Variant variant, ModelPrecision precision) {
    return subdirectory(precision) + "/" + name(variant) + ".mlmodelc";
}
std::string fileName(Variant variant) { return fileName(variant, ModelPrecision::fp16); }
SortformerConfig defaultConfiguration(Variant variant) {
    switch (variant) {
    case Variant::fastV2: return SortformerConfig::fastV2();
    case Variant::fastV2_1: return SortformerConfig::fastV2_1();
    case Variant::balancedV2: return SortformerConfig::balancedV2();
    case Variant::balancedV2_1: return SortformerConfig::balancedV2_1();
    case Variant::highContextV2: return SortformerConfig::highContextV2();
    case Variant::highContextV2_1: return SortformerConfig::highContextV2_1();
    case Variant::efficientV2_1: return SortformerConfig::efficientV2_1();
    }
    return SortformerConfig::fastV2_1();
}
bool isCompatible(Variant variant, const SortformerConfig& config) {
    const SortformerConfig d = defaultConfiguration(variant);
    auto window = [](const SortformerConfig& c) {
        return static_cast<long long>(c.chunkLen + c.chunkLeftContext + c.chunkRightContext) * c.subsamplingFactor;
    };
    return window(d) == window(config) && d.fifoLen == config.fifoLen && d.spkcacheLen == config.spkcacheLen;
}
std::string bundle(Variant variant) { return fileName(variant, ModelPrecision::fp16); }
std::string bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }
std::optional<std::string> bundle(const SortformerConfig& config) {
    if (!config.modelVariant) return std::nullopt;
    return fileName(*config.modelVariant, config.precision);
}
std::string offlineBundle(ModelPrecision precision) {
    return subdirectory(precision) + "/" + offlineModelName + ".mlmodelc";
}
NameSet requiredModels() {
    NameSet s;
    for (Variant v : allCases<Variant>()) s.insert(fileName(v, ModelPrecision::fp16));
    return s;
}
}  // namespace Sortformer

namespace LSEEND {
const std::vector<Variant>& allVariants() {
    static const std::vector<Variant> all{Variant::ami, Variant::callhome, Variant::dihard2, Variant::dihard3};
    return all;
}
const std::vector<StepSize>& allSteps() {
    static const std::vector<StepSize> all{StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                           StepSize::step400ms, StepSize::step500ms};
    return all;
}
std::optional<StepSize> stepSizeFromRawValue(int raw) {
    if (raw < 1 || raw > 5) return std::nullopt;
    return static_cast<StepSize>(raw);
}
std::string description(StepSize step) { return std::to_string(static_cast<int>(step)) + "00ms"; }
std::string description(Variant variant) {
    switch (variant) {
    case Variant::ami: return "ls_eend_ami";
    case Variant::callhome: return "ls_eend_ch";
    case Variant::dihard2: return "ls_eend_dih2";
    case Variant::dihard3: return "ls_eend_dih3";
    }
    return "ls_eend_dih3";
}
std::string name(Variant variant) { return description(variant); }
Repo repo(Variant variant) {
    switch (variant) {
    case Variant::ami: return Repo::lseendAmi;
    case Variant::callhome: return Repo::lseendCallHome;
    case Variant::dihard2: return Repo::lseendDihard2;
    case Variant::dihard3: return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}
std::string name(Variant variant, StepSize step) { return description(variant) + "_" + description(step); }
std::string fileName(Variant variant, StepSize step) {
    return description(step) + "/" + name(variant, step) + ".mlmodelc";
}
std::vector<std::string> bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }
const std::vector<std::string>& defaultBundle() {
    static const std::vector<std::string> b{fileName(defaultVariant, defaultStep)};
    return b;
}
NameSet requiredModels() {
    NameSet s;
    for (Variant v : allVariants())
        for (StepSize step : allSteps()) s.insert(fileName(v, step));
    return s;
}
}  // namespace LSEEND

namespace CampPlus {
const NameSet& requiredModels() {
    static const NameSet s{preprocessorFile, modelFile};
    return s;
}
}  // namespace CampPlus

namespace FsmnVad {
const NameSet& requiredModels() {
    static const NameSet s{preprocessorFile, scorerFile};
    return s;
}
}  // namespace FsmnVad

namespace VAD {
const NameSet& requiredModels() {
    static const NameSet s{sileroVadFile};
    return s;
}
}  // namespace VAD

namespace LocalVQE {
std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return rawValue(variant) + "-" + rawValue(chunk);
}
std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk) {
    const std::string stem = variant == LocalVqeVariant::v13 ? "localvqe-v1.3-4.8M" : "localvqe-v1.2-1.3M";
    return stem + "-" + rawValue(chunk) + ".mlmodelc";
}
NameSet allModels() {
    NameSet s;
    for (auto v : allCases<LocalVqeVariant>())
        for (auto c : allCases<LocalVqeChunk>()) s.insert(modelFile(v, c));
    return s;
}
NameSet requiredModels(const std::optional<std::string>& variant) {
    if (variant) {
        for (auto v : allCases<LocalVqeVariant>())
            for (auto c : allCases<LocalVqeChunk>())
                if (variantKey(v, c) == *variant) return {modelFile(v, c)};
    }
    return allModels();
}
}  // namespace LocalVQE

// ================= Synthesis families =================

namespace PocketTTS {
std::string flowlmStepFile(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::fp16 ? "flowlm_step.mlmodelc" : flowlmStepV2 + ".mlmodelc";
}
const NameSet& requiredModels() {
    static const NameSet s{condPrefillFile, flowlmStepFile(), flowDecoderFusedFile, mimiDecoderFile, constantsBinDir};
    return s;
}
NameSet requiredModels(PocketTtsPrecision precision) { return requiredModels(precision, PocketTtsModelPlacement::gpu); }
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    switch (placement) {
    case PocketTtsModelPlacement::gpu:
        return {condPrefillFile, flowlmStepFile(precision), flowDecoderFusedFile, mimiDecoderFile, constantsBinDir};
    case PocketTtsModelPlacement::ane:
        return {condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir};
    case PocketTtsModelPlacement::aneState: return {pocketStateFile, mimiDecoderFile, constantsBinDir};
    }
    return requiredModels();
}
}  // namespace PocketTTS

namespace StyleTTS2 {
const NameSet& requiredModels() {
    static const NameSet s{textEncoderFile,       bertFile,           refEncoderFile,     fusedDiffusionSamplerFile,
                           durationPredictorFile, fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile};
    return s;
}
const NameSet& allModels() {
    static const NameSet s = unite(requiredModels(), NameSet{bertT64File, bertT128File, bertT256File,
                                                             fusedDiffusionSamplerT64File, fusedDiffusionSamplerT128File,
                                                             fusedDiffusionSamplerT256File});
    return s;
}
NameSet bucketModels(long long forT) {
    switch (forT) {
    case 64: return {bertT64File, fusedDiffusionSamplerT64File};
    case 128: return {bertT128File, fusedDiffusionSamplerT128File};
    case 256: return {bertT256File, fusedDiffusionSamplerT256File};
    default: return {};
    }
}
}  // namespace StyleTTS2

namespace Supertonic3 {
const NameSet& requiredModels() {
    static const NameSet s{textEncoderFile, durationPredictorFile, vectorEstimatorFile(), vocoderFile};
    return s;
}
const NameSet& requiredFiles() {
    static const NameSet s = unite(requiredModels(), NameSet{configFile, unicodeIndexerFile});
    return s;
}
const NameSet& sharedModelFiles() {
    static const NameSet s{textEncoderFile, durationPredictorFile, vocoderFile};
    return s;
}
const NameSet& companionFiles() {
    static const NameSet s{configFile, unicodeIndexerFile};
    return s;
}
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
    std::string name = vectorEstimator;
    if (bucket) name += "_L" + std::to_string(*bucket);
    if (precisionSuffix) name += "_" + *precisionSuffix;
    return name;
}
std::string vectorEstimatorFile(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
    const std::string file = vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
    if (!precisionSuffix && !bucket) return file;
    return variantsSubdir + "/" + file;
}
NameSet requiredFiles(const std::optional<std::string>& veVariant) {
    NameSet s = unite(sharedModelFiles(), companionFiles());
    if (veVariant && beginsWith(*veVariant, "dyn-")) {
        s.insert(vectorEstimatorFile(veVariant->substr(4), std::nullopt));
    } else if (veVariant && beginsWith(*veVariant, "ane-")) {
        for (int bucket : aneBuckets) s.insert(vectorEstimatorFile(veVariant->substr(4), bucket));
    } else {
        s.insert(vectorEstimatorFile());
    }
    return s;
}
}  // namespace Supertonic3

namespace Norvu {
std::string synthesizerFile(long long frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }
const NameSet& requiredModels() {
    static const NameSet s = [] {
        NameSet out{encoderFile};
        for (int f : frameBuckets) out.insert(synthesizerFile(f));
        return out;
    }();
    return s;
}
}  // namespace Norvu

namespace Orvel {
const NameSet& requiredModels() {
    static const NameSet s{textFile, acousticFile, vocabFile};
    return s;
}
}  // namespace Orvel

namespace LuxTts {
std::optional<std::string> variantOverride() {
    auto raw = envString("PEXLAAUDIO_LUXTTS_VARIANT");
    if (!raw) return std::nullopt;
    std::string v = *raw;
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!v.empty() && isSpace(static_cast<unsigned char>(v.back()))) v.pop_back();
    size_t start = 0;
    while (start < v.size() && isSpace(static_cast<unsigned char>(v[start]))) ++start;
    v = v.substr(start);
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (v == gpuVariant || v == aneVariant) return v;
    return std::nullopt;
}
std::string defaultVariant() { return variantOverride().value_or(gpuVariant); }
std::string textEncoderFile(const std::string& variant) { return variant + "/TextEncoder.mlmodelc"; }
std::string fmDecoderFile(const std::string& variant) { return variant + "/FmDecoder.mlmodelc"; }
NameSet requiredFiles(const std::optional<std::string>& variant) {
    const std::string v = variant ? *variant : defaultVariant();
    return {textEncoderFile(v), fmDecoderFile(v), vocoder282File, vocoder555File, tokensFile, configFile};
}
}  // namespace LuxTts

namespace MultilingualG2P {
const NameSet& requiredModels() {
    static const NameSet s{encoderFile, decoderFile};
    return s;
}
}  // namespace MultilingualG2P

namespace G2P {
const NameSet& requiredModels() {
    static const NameSet s{encoderFile, decoderFile, vocabularyFile};
    return s;
}
}  // namespace G2P

namespace KokoroAne {
const NameSet& requiredCoreMLModels() {
    static const NameSet s{albert, postAlbert, alignment, prosody, noise, vocoder, tail};
    return s;
}
NameSet requiredModels() { return unite(requiredCoreMLModels(), NameSet{vocab, defaultVoiceFile}); }
NameSet requiredModelsZh() { return unite(requiredCoreMLModels(), NameSet{vocab, defaultVoiceFileZh, g2pwModelZh}); }
NameSet requiredModelsJa() { return unite(requiredCoreMLModels(), NameSet{vocab, defaultVoiceFileJa}); }
}  // namespace KokoroAne

namespace NeuTts {
const NameSet& requiredModels() {
    static const NameSet s{prefillFile, decodeFile, codecFile};
    return s;
}
}  // namespace NeuTts

namespace Chatterbox {
const NameSet& requiredModels() {
    static const NameSet s{prefillFile, decodeFile, flowFile, vocoderFile};
    return s;
}
}  // namespace Chatterbox

namespace ChatterboxNano {
const NameSet& requiredModels() {
    static const NameSet s{prefillFile, decodeFile, flowFile, vocoderFile};
    return s;
}
NameSet requiredModels(ChatterboxNanoOutputCapacity capacity) {
    if (capacity == ChatterboxNanoOutputCapacity::extended)
        return {prefillFile, decodeFile, flowFileExtended, vocoderFileExtended};
    return requiredModels();
}
}  // namespace ChatterboxNano

// ================= The lookup =================

NameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
    const auto is = [&](const char* text) { return variant && *variant == text; };
    switch (repo.value()) {
    case Repo::peltoForms: return PeltoForms::requiredModels();
    case Repo::vad: return VAD::requiredModels();
    case Repo::localVqe: return LocalVQE::requiredModels(variant);
    case Repo::parakeetV3: {
        auto p = variant ? ParakeetEncoderPrecision::fromRawValue(*variant) : std::nullopt;
        return ASR::requiredModelsV3(p.value_or(ParakeetEncoderPrecision::int8));
    }
    case Repo::parakeetRedux:
    case Repo::parakeetUltra:
    case Repo::tivra2:
    case Repo::tivra25:
    case Repo::lumra3:
    case Repo::lumra3Clean:
        return {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
    case Repo::parakeetV2: return ASR::requiredModels();
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b: return CTC::requiredModels();
    case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
    case Repo::nemotron35TranscribeLite: return NemotronTranscribeLite::requiredModels();
    case Repo::lfm3Audio: return LFM3Audio::requiredModels(variant);
    case Repo::lfm3AudioCoreAI: return LFM3Audio::coreAIRequiredModels(variant);
    case Repo::campPlus: return CampPlus::requiredModels();
    case Repo::fsmnVad: return FsmnVad::requiredModels();
    case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
    case Repo::parakeetJa: return TDTJa::requiredModels();
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
    case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
    case Repo::nemotronUnified: return NemotronUnified::requiredModels(variant);
    case Repo::nemotronMultilingual:
        return {"preprocessor.mlmodelc",         "encoder.mlmodelc",        "decoder.mlmodelc",
                "joint.mlmodelc",                "decoder_joint.mlmodelc",  "decoder_joint_noencproj.mlmodelc",
                "joint_noencproj_batched.mlmodelc"};
    case Repo::diarizer: return is("offline") ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    case Repo::kokoro: return G2P::requiredModels();
    case Repo::kokoroAne: return KokoroAne::requiredModels();
    case Repo::kokoroAneZh: return KokoroAne::requiredModelsZh();
    case Repo::kokoroAneJa: return KokoroAne::requiredModelsJa();
    case Repo::sortformer: return variant ? NameSet{*variant} : Sortformer::requiredModels();
    case Repo::nemotron3Diarization: return variant ? NameSet{*variant} : Nemotron3::requiredAssets();
    case Repo::lseendAmi:
    case Repo::lseendCallHome:
    case Repo::lseendDihard2:
    case Repo::lseendDihard3: return variant ? NameSet{*variant + ".mlmodelc"} : LSEEND::requiredModels();
    case Repo::pocketTts: return PocketTTS::requiredModels();
    case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
    case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
    case Repo::cohereTranscribeCoreml:
        if (is("v2")) return CohereTranscribe::requiredModelsV2();
        if (is("v1")) return CohereTranscribe::requiredModelsLegacy();
        return CohereTranscribe::requiredModels();
    case Repo::canary1bV2: {
        auto p = variant ? fromRawValue<CanaryPrecision>(*variant) : std::nullopt;
        return Canary::requiredModels(p.value_or(CanaryPrecision::int4));
    }
    case Repo::styletts2:
        if (is("all")) return StyleTTS2::allModels();
        if (is("t64")) return StyleTTS2::bucketModels(64);
        if (is("t128")) return StyleTTS2::bucketModels(128);
        if (is("t256")) return StyleTTS2::bucketModels(256);
        return StyleTTS2::requiredModels();
    case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
    case Repo::neuTts: return NeuTts::requiredModels();
    case Repo::luxtts: return LuxTts::requiredFiles(variant);
    case Repo::norvuMicro:
    case Repo::norvuNano: return Norvu::requiredModels();
    case Repo::orvelInt8:
    case Repo::orvelFp32:
    case Repo::orvelV12Int8:
    case Repo::orvelV12Fp32: return Orvel::requiredModels();
    case Repo::chatterbox: return Chatterbox::requiredModels();
    case Repo::chatterboxNano:
        if (is("extended")) return ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended);
        return ChatterboxNano::requiredModels();
    }
    return {};
}

}  // namespace zov::speech::ModelNames
