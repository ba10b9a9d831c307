#pragma once
// The catalogue of model file names: per model family, the compiled models,
// packages and asset files it reads, the sets that must be present in its
// repository folder before it can load, and builders for names that depend on
// a precision or variant. Names are paths relative to the repository folder.
//
// Set constants are functions returning a shared set built once on first use;
// sets marked "computed" are built afresh on every call.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "speech/runtime/model_neighbours.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech {

using NameSet = std::set<std::string>;

namespace ModelNames {

// The required files of a repository, picked by an optional variant text.
NameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant = std::nullopt);

// ================= Recognition families =================

namespace ASR {
inline const std::string preprocessor = "Preprocessor";
inline const std::string encoder = "Encoder";
inline const std::string decoder = "Decoder";
inline const std::string joint = "JointDecision";
inline const std::string ctcHead = "CtcHead";
inline const std::string preprocessorFile = "Preprocessor.mlmodelc";
inline const std::string encoderFile = "Encoder.mlmodelc";
inline const std::string encoderV2File = "Encoder_v2.mlmodelc";
inline const std::string encoderInt4File = "EncoderInt4.mlmodelc";
inline const std::string decoderFile = "Decoder.mlmodelc";
inline const std::string jointFile = "JointDecision.mlmodelc";
inline const std::string jointV3File = "JointDecisionv3.mlmodelc";
inline const std::string ctcHeadFile = "CtcHead.mlmodelc";
inline const std::string vocabularyFile = "parakeet_vocab.json";
const NameSet& requiredModels();
const NameSet& requiredModelsFused();
NameSet requiredModelsV3(ParakeetEncoderPrecision precision);
std::string vocabulary(Repo repo);
}  // namespace ASR

namespace CTC {
inline const std::string melSpectrogram = "MelSpectrogram";
inline const std::string audioEncoder = "AudioEncoder";
inline const std::string melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline const std::string audioEncoderPath = "AudioEncoder.mlmodelc";
inline const std::string vocabularyPath = "vocab.json";
const NameSet& requiredModels();
}  // namespace CTC

namespace TDTJa {
inline const std::string preprocessor = "Preprocessor";
inline const std::string encoder = "Encoder";
inline const std::string decoder = "Decoderv2";
inline const std::string joint = "Jointerv2";
inline const std::string preprocessorFile = "Preprocessor.mlmodelc";
inline const std::string encoderFile = "Encoder.mlmodelc";
inline const std::string decoderFile = "Decoderv2.mlmodelc";
inline const std::string jointFile = "Jointerv2.mlmodelc";
inline const std::string vocabularyFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace TDTJa

namespace ParakeetEOU {
inline const std::string encoder = "streaming_encoder";
inline const std::string decoder = "decoder";
inline const std::string joint = "joint_decision";
inline const std::string encoderFile = "streaming_encoder.mlmodelc";
inline const std::string decoderFile = "decoder.mlmodelc";
inline const std::string jointFile = "joint_decision.mlmodelc";
inline const std::string vocab = "vocab.json";
const NameSet& requiredModels();
}  // namespace ParakeetEOU

namespace NemotronStreaming {
inline const std::string preprocessor = "preprocessor";
inline const std::string encoder = "encoder";
inline const std::string decoder = "decoder";
inline const std::string joint = "joint";
inline const std::string preprocessorFile = "preprocessor.mlmodelc";
inline const std::string encoderFile = "encoder.mlmodelc";
inline const std::string encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline const std::string decoderFile = "decoder.mlmodelc";
inline const std::string jointFile = "joint.mlmodelc";
inline const std::string decoderJointFile = "decoder_joint.mlmodelc";
inline const std::string tokenizer = "tokenizer.json";
inline const std::string metadata = "metadata.json";
const NameSet& requiredModels();
}  // namespace NemotronStreaming

namespace NemotronMultilingualStreaming {
inline const std::string preprocessor = "preprocessor";
inline const std::string encoder = "encoder";
inline const std::string decoder = "decoder";
inline const std::string joint = "joint";
inline const std::string preprocessorFile = "preprocessor.mlmodelc";
inline const std::string encoderFile = "encoder.mlmodelc";
inline const std::string decoderFile = "decoder.mlmodelc";
inline const std::string jointFile = "joint.mlmodelc";
inline const std::string preprocessorPackage = "preprocessor.mlpackage";
inline const std::string encoderPackage = "encoder.mlpackage";
inline const std::string decoderPackage = "decoder.mlpackage";
inline const std::string jointPackage = "joint.mlpackage";
inline const std::string tokenizer = "tokenizer.json";
inline const std::string metadata = "metadata.json";
}  // namespace NemotronMultilingualStreaming

namespace NemotronTranscribeLite {
inline const std::string encoder = "lite_encoder_w48";
inline const std::string ctcHead = "lite_ctc_head_w48";
inline const std::string encoderFile = "coreml/lite_encoder_w48.mlmodelc";
inline const std::string ctcHeadFile = "coreml/lite_ctc_head_w48.mlmodelc";
inline const std::string vocabularyFile = "assets/vocab.json";
inline const std::string melWindowFile = "assets/mel_window.bin";
inline const std::string melFilterbankFile = "assets/mel_filterbank.bin";
const NameSet& requiredModels();
}  // namespace NemotronTranscribeLite

namespace Canary {
inline const std::string preprocessor = "Preprocessor";
inline const std::string projection = "Projection";
inline const std::string encoder = "Encoder";
inline const std::string encoderInt4 = "EncoderInt4";
inline const std::string encoderInt8 = "EncoderInt8";
inline const std::string decoder = "Decoder";
inline const std::string decoderInt4 = "DecoderInt4";
inline const std::string decoderInt8 = "DecoderInt8";
inline const std::string preprocessorFile = "Preprocessor.mlmodelc";
inline const std::string projectionFile = "Projection.mlmodelc";
inline const std::string vocabularyFile = "vocab.json";
NameSet requiredModels(CanaryPrecision precision);
}  // namespace Canary

namespace CohereTranscribe {
inline const std::string encoder = "cohere_encoder";
inline const std::string decoderCacheExternal = "cohere_decoder_cache_external";
inline const std::string decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline const std::string decoderCacheExternalV3 = "cohere_decoder_cache_external_v3";
inline const std::string encoderCompiledFile = "cohere_encoder.mlmodelc";
inline const std::string decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline const std::string decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
inline const std::string decoderCacheExternalV3CompiledFile = "cohere_decoder_cache_external_v3.mlmodelc";
inline const std::string vocab = "vocab.json";
const NameSet& requiredModels();
const NameSet& requiredModelsV2();
const NameSet& requiredModelsLegacy();
}  // namespace CohereTranscribe

namespace ParaformerZh {
inline const std::string preprocessor = "ParaformerPreprocessor";
inline const std::string encoder = "ParaformerEncoder";
inline const std::string encoderInt8 = "ParaformerEncoder_int8";
inline const std::string cifAlphas = "ParaformerCifAlphas";
inline const std::string decoder = "ParaformerDecoder";
inline const std::string decoderInt8 = "ParaformerDecoder_int8";
inline const std::string preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline const std::string encoderFile = "ParaformerEncoder.mlmodelc";
inline const std::string encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline const std::string cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline const std::string decoderFile = "ParaformerDecoder.mlmodelc";
inline const std::string decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline const std::string vocabularyFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace ParaformerZh

namespace SenseVoice {
inline const std::string preprocessor = "SenseVoicePreprocessor";
inline const std::string encoder = "SenseVoiceSmall";
inline const std::string encoderInt8 = "SenseVoiceSmall_int8";
inline const std::string encoderFp32 = "SenseVoiceSmall_fp32";
inline const std::string preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline const std::string encoderFile = "SenseVoiceSmall.mlmodelc";
inline const std::string encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline const std::string encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline const std::string vocabularyFile = "vocab.json";
const NameSet& requiredModels();
NameSet requiredModels(const std::optional<std::string>& precision);
}  // namespace SenseVoice

namespace PeltoForms {
inline const std::string model = "pel_to_forms_fp16_options32";
inline const std::string modelFile = "pel_to_forms_fp16_options32.mlmodelc";
const NameSet& requiredModels();
}  // namespace PeltoForms

namespace ParakeetUnified {
inline const std::string streamingEncoderInt8File = "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline const std::string streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline const std::string offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline const std::string offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline const std::string decoderFile = "parakeet_unified_decoder.mlmodelc";
inline const std::string jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline const std::string vocab = "vocab.json";
inline const std::string metadata = "metadata.json";
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& contextSuffix);
std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
NameSet requiredModels(const std::optional<std::string>& variant);
}  // namespace ParakeetUnified

namespace NemotronUnified {
NameSet requiredModels(const std::optional<std::string>& variant);
}  // namespace NemotronUnified

namespace LFM3Audio {
inline const std::vector<std::string> backboneStages{"LFM3-A-C4160-int8b32", "LFM3-B-C4160-int8b32"};
inline const std::string head = "LFM3-Head-int8b32";
inline const std::string encoder = "AudioEncoder-fp16";
inline const std::string depthDecoder = "DepthDecoder-fp16";
inline const std::string codec = "CodecDecoder-fp16";
inline const std::string coreAILanguageModel = "LFM3-Audio-u8b32-f16L20-23";
inline const std::string coreAIDepthDecoder = "DepthDecoder-fp16-gpu";
inline const std::string packConfigFile = "assets/config.json";
inline const std::string tokenizerFile = "assets/tokenizer.json";
inline const std::string embeddingFile = "assets/embed_tokens.f16.bin";
inline const std::string codebookFile = "assets/codebook_embedding.f16.bin";
inline const std::string depthTablesFile = "assets/depth_tables.f16.bin";
inline const std::string codecHeadFile = "assets/codec_head.f32.bin";
std::string compiledModelFile(const std::string& model);
std::string coreAIBundleFile(const std::string& model);
NameSet coreAIBundleFiles(const std::string& model);
const NameSet& languageModels();
const NameSet& sharedRecognitionModels();
const NameSet& recognitionModels();
const NameSet& speechCodecModels();
const NameSet& speechModels();
const NameSet& requiredModels();
const NameSet& coreAIRequiredModels();
NameSet requiredModels(const std::optional<std::string>& variant);
NameSet coreAIRequiredModels(const std::optional<std::string>& variant);
}  // namespace LFM3Audio

// ================= Diarization and audio families =================

namespace Diarizer {
inline const std::string segmentation = "pyannote_segmentation";
inline const std::string embedding = "wespeaker_v2";
inline const std::string segmentationFile = "pyannote_segmentation.mlmodelc";
inline const std::string embeddingFile = "wespeaker_v2.mlmodelc";
const NameSet& requiredModels();
}  // namespace Diarizer

namespace OfflineDiarizer {
inline const std::string segmentation = "Segmentation";
inline const std::string fbank = "FBank";
inline const std::string embedding = "Embedding";
inline const std::string pldaRho = "PldaRho";
inline const std::string segmentationFile = "Segmentation.mlmodelc";
inline const std::string fbankFile = "FBank.mlmodelc";
inline const std::string embeddingFile = "Embedding.mlmodelc";
inline const std::string pldaRhoFile = "PldaRho.mlmodelc";
inline const std::string pldaParameters = "plda-parameters.json";
inline const std::string segmentationPath = "Segmentation.mlmodelc";
inline const std::string fbankPath = "FBank.mlmodelc";
inline const std::string embeddingPath = "Embedding.mlmodelc";
inline const std::string pldaRhoPath = "PldaRho.mlmodelc";
const NameSet& requiredModels();
}  // namespace OfflineDiarizer

namespace Nemotron3 {
inline const std::string silenceEmbeddingFile = "learnable_sil_emb.bin";
inline const std::string preEncodeProjectionFile = "pre_encode_proj_t.bin";
inline const std::string weightsVersion = "ga-2026-09-23";
inline const std::string weightsVersionFile = ".pexlaaudio-nemotron3-weights";
const NameSet& requiredAssets();
}  // namespace Nemotron3

namespace Sortformer {
std::string subdirectory(ModelPrecision precision);
std::string name(Variant variant);
std::string fileName(Variant variant);
std::string fileName(Variant variant, ModelPrecision precision);
SortformerConfig defaultConfiguration(Variant variant);
bool isCompatible(Variant variant, const SortformerConfig& config);

inline const std::string modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline const std::string defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
inline const std::string offlineModelName = "SortformerOffline_v2.1";
std::string bundle(Variant variant);
std::string bundle(Variant variant, ModelPrecision precision);
std::optional<std::string> bundle(const SortformerConfig& config);
std::string offlineBundle(ModelPrecision precision);
NameSet requiredModels();  // computed
}  // namespace Sortformer

namespace LSEEND {
enum class Variant { ami, callhome, dihard2, dihard3 };
enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };
const std::vector<Variant>& allVariants();
const std::vector<StepSize>& allSteps();
std::optional<StepSize> stepSizeFromRawValue(int raw);
std::string description(StepSize step);
std::string description(Variant variant);
std::string name(Variant variant);
Repo repo(Variant variant);
std::string name(Variant variant, StepSize step);      // name(forStep:)
std::string fileName(Variant variant, StepSize step);  // fileName(forStep:)
inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
std::vector<std::string> bundle(Variant variant, StepSize step);
const std::vector<std::string>& defaultBundle();
NameSet requiredModels();  // computed
}  // namespace LSEEND

namespace CampPlus {
inline const std::string preprocessor = "CamPlusPreprocessor_v2";
inline const std::string model = "CamPlusPlus_v2";
inline const std::string preprocessorFile = "CamPlusPreprocessor_v2.mlmodelc";
inline const std::string modelFile = "CamPlusPlus_v2.mlmodelc";
const NameSet& requiredModels();
}  // namespace CampPlus

namespace FsmnVad {
inline const std::string preprocessor = "FsmnVadPreprocessor";
inline const std::string scorer = "FsmnVad";
inline const std::string preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline const std::string scorerFile = "FsmnVad.mlmodelc";
const NameSet& requiredModels();
}  // namespace FsmnVad

namespace VAD {
inline const std::string sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline const std::string sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const NameSet& requiredModels();
}  // namespace VAD

namespace LocalVQE {
std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk);
std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk);
NameSet allModels();  // computed
NameSet requiredModels(const std::optional<std::string>& variant);
}  // namespace LocalVQE

// ================= Synthesis families =================

namespace PocketTTS {
inline const std::string condStep = "cond_step";
inline const std::string condPrefill = "cond_prefill";
inline const std::string flowlmStep = "flowlm_step";
inline const std::string flowlmStepV2 = "flowlm_stepv2";
inline const std::string flowDecoder = "flow_decoder";
inline const std::string flowDecoderFused = "flow_decoder_fused";
inline const std::string flowlmStepAne = "flowlm_step_ane";
inline const std::string condPrefillAne = "cond_prefill_ane";
inline const std::string pocketState = "pocket_state";
inline const std::string mimiDecoder = "mimi_decoder";
inline const std::string mimiEncoder = "mimi_encoderv2";
inline const std::string mimiEncoderV3 = "mimi_encoderv3";
inline const std::string condStepFile = "cond_step.mlmodelc";
inline const std::string condPrefillFile = "cond_prefill.mlmodelc";
inline const std::string flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline const std::string flowDecoderFile = "flow_decoder.mlmodelc";
inline const std::string flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline const std::string flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline const std::string condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline const std::string pocketStateFile = "pocket_state.mlmodelc";
inline const std::string mimiDecoderFile = "mimi_decoder.mlmodelc";
inline const std::string mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline const std::string mimiEncoderV3File = "mimi_encoderv3.mlmodelc";
inline const std::string constantsBinDir = "constants_bin";
inline const std::string speakerProjWeightFile = "speaker_proj_weight.bin";
inline const std::string encoderRecoverPinvFile = "encoder_recover_pinv.bin";
// "flowlm_step.mlmodelc" for fp16 (the default), "flowlm_stepv2.mlmodelc" for int8.
std::string flowlmStepFile(PocketTtsPrecision precision = PocketTtsPrecision::fp16);
const NameSet& requiredModels();
NameSet requiredModels(PocketTtsPrecision precision);
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement);
namespace StateFunction {
inline const std::string writeState = "write_state";
inline const std::string prefill = "prefill";
inline const std::string generate = "generate";
inline const std::string decode = "decode";
inline const std::string generateDecode = "generate_decode";
}  // namespace StateFunction
}  // namespace PocketTTS

namespace StyleTTS2 {
inline const std::string textEncoder = "text_encoder_fp16";
inline const std::string textEncoderFile = "text_encoder_fp16.mlmodelc";
inline const std::string bert = "bert_fp16";
inline const std::string bertFile = "bert_fp16.mlmodelc";
inline const std::string bertT64File = "bert_fp16_t64.mlmodelc";
inline const std::string bertT128File = "bert_fp16_t128.mlmodelc";
inline const std::string bertT256File = "bert_fp16_t256.mlmodelc";
inline const std::string refEncoder = "ref_encoder_fp16";
inline const std::string refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline const std::string fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline const std::string fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline const std::string fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline const std::string fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline const std::string fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
inline const std::string durationPredictor = "duration_predictor_fp16";
inline const std::string durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline const std::string fusedF0nHarSource = "fused_f0n_har_source";
inline const std::string fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline const std::string decoderPre = "decoder_pre_fp16";
inline const std::string decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline const std::string decoderUpsample = "decoder_upsample_fp16";
inline const std::string decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
const NameSet& requiredModels();
const NameSet& allModels();
NameSet bucketModels(long long forT);
}  // namespace StyleTTS2

namespace Supertonic3 {
inline const std::string textEncoder = "TextEncoder_v2";
inline const std::string durationPredictor = "DurationPredictor_v2";
inline const std::string vectorEstimator = "VectorEstimator_v2";
inline const std::string vocoder = "Vocoder";
inline const std::string textEncoderFile = "TextEncoder_v2.mlmodelc";
inline const std::string durationPredictorFile = "DurationPredictor_v2.mlmodelc";
inline const std::string vocoderFile = "Vocoder.mlmodelc";
inline const std::string configFile = "tts.json";
inline const std::string unicodeIndexerFile = "unicode_indexer.json";
inline const std::string variantsSubdir = "VectorEstimatorVariants";
inline const std::vector<int> aneBuckets{128, 256, 512};
const NameSet& requiredModels();
const NameSet& requiredFiles();
const NameSet& sharedModelFiles();
const NameSet& companionFiles();
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix = std::nullopt,
                                std::optional<int> bucket = std::nullopt);
// With neither argument: "VectorEstimator_v2.mlmodelc".
std::string vectorEstimatorFile(const std::optional<std::string>& precisionSuffix = std::nullopt,
                                std::optional<int> bucket = std::nullopt);
NameSet requiredFiles(const std::optional<std::string>& veVariant);
}  // namespace Supertonic3

namespace Norvu {
inline const std::string encoderFile = "encoder.mlmodelc";
inline const std::vector<int> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
std::string synthesizerFile(long long frames);
const NameSet& requiredModels();
}  // namespace Norvu

namespace Orvel {
inline const std::string textFile = "OrvelText.mlmodelc";
inline const std::string acousticFile = "OrvelAcoustic.mlmodelc";
inline const std::string vocabFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace Orvel

namespace LuxTts {
inline const std::string gpuVariant = "gpu";
inline const std::string aneVariant = "ane";
// From PEXLAAUDIO_LUXTTS_VARIANT, read on every call.
std::optional<std::string> variantOverride();
std::string defaultVariant();
inline const std::string tokensFile = "tokens.txt";
inline const std::string configFile = "config.json";
inline const std::string vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline const std::string vocoder555File = "vocoder/Vocoder555.mlmodelc";
std::string textEncoderFile(const std::string& variant);
std::string fmDecoderFile(const std::string& variant);
NameSet requiredFiles(const std::optional<std::string>& variant);
}  // namespace LuxTts

namespace MultilingualG2P {
inline const std::string encoder = "MultilingualG2PEncoder";
inline const std::string decoder = "MultilingualG2PDecoder";
inline const std::string encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline const std::string decoderFile = "MultilingualG2PDecoder.mlmodelc";
const NameSet& requiredModels();
}  // namespace MultilingualG2P

namespace G2P {
inline const std::string encoder = "G2PEncoder";
inline const std::string decoder = "G2PDecoder";
inline const std::string vocabulary = "g2p_vocab";
inline const std::string encoderFile = "G2PEncoder.mlmodelc";
inline const std::string decoderFile = "G2PDecoder.mlmodelc";
inline const std::string vocabularyFile = "g2p_vocab.json";
const NameSet& requiredModels();
}  // namespace G2P

namespace KokoroAne {
inline const std::string albert = "KokoroAlbert.mlmodelc";
inline const std::string postAlbert = "KokoroPostAlbert.mlmodelc";
inline const std::string alignment = "KokoroAlignment.mlmodelc";
inline const std::string prosody = "KokoroProsody_v2.mlmodelc";
inline const std::string noise = "KokoroNoise_v2.mlmodelc";
inline const std::string vocoder = "KokoroVocoder.mlmodelc";
inline const std::string tail = "KokoroTail_v2.mlmodelc";
inline const std::string vocab = "vocab.json";
inline const std::string defaultVoiceFile = "af_heart.bin";
inline const std::string defaultVoiceFileZh = "voices/zf_001.bin";
inline const std::string defaultVoiceFileJa = "voices/jf_alpha.bin";
inline const std::string g2pwModelZh = "g2pw/g2pw.mlmodelc";
const NameSet& requiredCoreMLModels();
NameSet requiredModels();    // computed
NameSet requiredModelsZh();  // computed
NameSet requiredModelsJa();  // computed
}  // namespace KokoroAne

namespace NeuTts {
inline const std::string prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline const std::string decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline const std::string codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline const std::string tokenizerFile = "tokenizer.json";
const NameSet& requiredModels();
}  // namespace NeuTts

namespace Chatterbox {
inline const std::string prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc";
inline const std::string decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc";
inline const std::string flowFile = "Flow-N500-fp16.mlmodelc";
inline const std::string vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline const std::string tablesFile = "tables/tables.safetensors";
inline const std::string defaultVoiceFile = "tables/voice-default.safetensors";
inline const std::string tokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";
const NameSet& requiredModels();
inline const std::vector<std::string> auxFiles{tablesFile, defaultVoiceFile, tokenizerFile};
}  // namespace Chatterbox

namespace ChatterboxNano {
inline const std::string prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
inline const std::string decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
inline const std::string flowFile = "FlowMean-N500-fp16.mlmodelc";
inline const std::string vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline const std::string flowFileExtended = "FlowMean-N1000-fp16.mlmodelc";
inline const std::string vocoderFileExtended = "HiFT-T2000-fp16.mlmodelc";
inline const std::string tablesFile = "tables/tables.safetensors";
inline const std::string defaultVoiceFile = "tables/voice-default.safetensors";
inline const std::string vocabFile = "tokenizer/vocab.json";
inline const std::string mergesFile = "tokenizer/merges.txt";
inline const std::string addedTokensFile = "tokenizer/added_tokens.json";
const NameSet& requiredModels();
NameSet requiredModels(ChatterboxNanoOutputCapacity capacity);
inline const std::vector<std::string> auxFiles{tablesFile, defaultVoiceFile, vocabFile, mergesFile, addedTokensFile};
}  // namespace ChatterboxNano

}  // namespace ModelNames
}  // namespace zov::speech
