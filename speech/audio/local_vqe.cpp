#include "speech/audio/local_vqe.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/base/outside_input.hpp"
#include "platform/coreml/described_memory.hpp"
#include "speech/runtime/model_catalogue.hpp"
#include "speech/runtime/model_configuration.hpp"
#include "speech/runtime/model_hub.hpp"
#include "speech/runtime/repository.hpp"

namespace zov::speech {

namespace coreml = platform::coreml;

// ---------------------------------------------------------------- errors

LocalVqeError LocalVqeError::modelLoadingFailed(const std::string& message) {
    LocalVqeError e(Case::modelLoadingFailed, "Failed to load LocalVQE model: " + message);
    e.message_ = message;
    return e;
}
LocalVqeError LocalVqeError::lengthMismatch(std::int64_t mic, std::int64_t reference) {
    LocalVqeError e(Case::lengthMismatch, "LocalVQE mic (" + std::to_string(mic) + ") and reference (" +
                                              std::to_string(reference) + ") sample counts differ");
    e.mic_ = mic;
    e.reference_ = reference;
    return e;
}
LocalVqeError LocalVqeError::modelProcessingFailed(const std::string& message) {
    LocalVqeError e(Case::modelProcessingFailed, "LocalVQE processing failed: " + message);
    e.message_ = message;
    return e;
}
LocalVqeError LocalVqeError::notInitialized() { return LocalVqeError(Case::notInitialized, "LocalVQE not initialized"); }

// ---------------------------------------------------------------- stream

LocalVqeStream::LocalVqeStream(coreml::MLModel model, int samplesPerCall)
    : model_(std::move(model)), samplesPerCall_(samplesPerCall) {
    const auto& description = model_.modelDescription();
    const auto* mic = description.input("mic");
    const auto* ref = description.input("ref");
    if (!mic || !ref || !mic->multiArrayConstraint || !ref->multiArrayConstraint)
        throw LocalVqeError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");
    const auto& micShape = mic->multiArrayConstraint->shape;
    const auto& refShape = ref->multiArrayConstraint->shape;
    const std::string file = (model_.bundlePath() / "metadata.json").string();
    const auto product = checkedProduct(micShape);
    if (!product || *product != samplesPerCall || refShape != micShape)
        throw LocalVqeError::modelLoadingFailed(
            file + ": model consumes " + (product ? std::to_string(*product) : std::string("an uncountable number of")) +
            " samples per call, expected " + std::to_string(samplesPerCall));
    for (const auto& input : description.inputs) {
        if (input.name.rfind("in_", 0) != 0 || !input.multiArrayConstraint) continue;
        const std::string name = input.name.substr(3);
        if (!description.output("out_" + name))
            throw LocalVqeError::modelLoadingFailed("state '" + name + "' has no matching output");
        stateNames_.push_back(name);
        stateShapes_[name] = input.multiArrayConstraint->shape;
    }
    if (stateNames_.empty()) throw LocalVqeError::modelLoadingFailed("model exposes no in_*/out_* state tensors");
    std::sort(stateNames_.begin(), stateNames_.end());
    // What the description makes a stream hold: both inputs and every state,
    // zeroed now and again after each clip.
    try {
        coreml::DescribedMemory memory(file);
        micInput_ = memory.allocate("input \"mic\"", micShape, coreml::MLMultiArrayDataType::float32);
        refInput_ = memory.allocate("input \"ref\"", refShape, coreml::MLMultiArrayDataType::float32);
        for (const auto& name : stateNames_)
            memory.add("state \"in_" + name + "\"", stateShapes_[name], coreml::MLMultiArrayDataType::float32);
        states_ = zeroStates(stateNames_, stateShapes_);
    } catch (const coreml::MLModelDescriptionError& e) {
        throw LocalVqeError::modelLoadingFailed(e.what());
    } catch (const coreml::CoreMLError& e) {
        throw LocalVqeError::modelLoadingFailed(file + ": " + e.what());
    }
}

std::map<std::string, coreml::MLMultiArray> LocalVqeStream::zeroStates(
    const std::vector<std::string>& names, const std::map<std::string, coreml::Shape>& shapes) {
    std::map<std::string, coreml::MLMultiArray> out;
    for (const auto& name : names) {
        auto it = shapes.find(name);
        if (it == shapes.end()) continue;
        // New arrays start zeroed.
        out.emplace(name, coreml::MLMultiArray(it->second, coreml::MLMultiArrayDataType::float32));
    }
    return out;
}

std::vector<float> LocalVqeStream::floats(const coreml::MLMultiArray& array, int count) {
    std::vector<float> out(static_cast<std::size_t>(count), 0.0f);
    const std::int64_t n = std::min<std::int64_t>(count, array.count());
    if (array.dataType() == coreml::MLMultiArrayDataType::float32 && array.isDense()) {
        std::memcpy(out.data(), array.dataPointer(), static_cast<std::size_t>(n) * sizeof(float));
    } else {
        for (std::int64_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = array[i].floatValue();
    }
    return out;
}

void LocalVqeStream::acquireOperation(const CancellationToken& cancel) {
    cancel.checkCancelled();
    std::unique_lock lock(slotMutex_);
    if (!operationInProgress_) {
        operationInProgress_ = true;
        return;
    }
    const std::uint64_t id = nextWaiter_++;
    operationWaiters_.push_back(id);
    lock.unlock();
    auto registration = cancel.onCancel([this] {
        std::lock_guard guard(slotMutex_);
        slotChanged_.notify_all();
    });
    lock.lock();
    slotChanged_.wait(lock, [&] { return handedOver_.count(id) > 0 || cancel.isCancelled(); });
    if (handedOver_.erase(id) > 0) {
        lock.unlock();
        registration.reset();
        return;  // the slot was passed to us and stays taken
    }
    operationWaiters_.erase(std::find(operationWaiters_.begin(), operationWaiters_.end(), id));
    lock.unlock();
    registration.reset();
    throw Cancelled();
}

void LocalVqeStream::releaseOperation() {
    std::lock_guard lock(slotMutex_);
    if (!operationWaiters_.empty()) {
        handedOver_.insert(operationWaiters_.front());
        operationWaiters_.pop_front();
        slotChanged_.notify_all();
    } else {
        operationInProgress_ = false;
    }
}

void LocalVqeStream::clearClip() {
    states_.clear();
    pendingMic_.clear();
    pendingRef_.clear();
    samplesIn_ = 0;
    samplesOut_ = 0;
    leadingSamplesToDrop_ = kOutputDelay;
}

std::vector<float> LocalVqeStream::enhance(std::span<const float> mic, std::span<const float> reference,
                                           const CancellationToken& cancel) {
    if (mic.size() != reference.size())
        throw LocalVqeError::lengthMismatch(static_cast<std::int64_t>(mic.size()),
                                            static_cast<std::int64_t>(reference.size()));
    return exclusively(cancel, [&] { return enhanceExclusive(mic, reference, cancel); });
}

std::vector<float> LocalVqeStream::flush(const CancellationToken& cancel) {
    return exclusively(cancel, [&] { return flushExclusive(cancel); });
}

std::vector<float> LocalVqeStream::exclusively(const CancellationToken& cancel,
                                               const std::function<std::vector<float>()>& work) {
    acquireOperation(cancel);
    if (cancel.isCancelled()) {
        releaseOperation();
        throw Cancelled();
    }
    std::vector<float> result;
    try {
        result = work();
    } catch (...) {
        clearClip();
        releaseOperation();
        throw;
    }
    releaseOperation();
    return result;
}

void LocalVqeStream::reset(const CancellationToken& cancel) {
    acquireOperation(cancel);
    if (cancel.isCancelled()) {
        releaseOperation();
        throw Cancelled();
    }
    clearClip();
    releaseOperation();
}

std::vector<float> LocalVqeStream::enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                                    const CancellationToken& cancel) {
    pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.end());
    pendingRef_.insert(pendingRef_.end(), reference.begin(), reference.end());
    samplesIn_ += static_cast<std::int64_t>(mic.size());
    auto output = runBlocks(cancel);
    emit(output);
    return output;
}

std::vector<float> LocalVqeStream::runBlocks(const CancellationToken& cancel) {
    std::vector<float> output;
    std::size_t offset = 0;
    const auto block = static_cast<std::size_t>(samplesPerCall_);
    while (pendingMic_.size() - offset >= block) {
        auto enhanced = runCall(pendingMic_.data() + offset, pendingRef_.data() + offset, cancel);
        output.insert(output.end(), enhanced.begin(), enhanced.end());
        offset += block;
    }
    if (offset > 0) {
        pendingMic_.erase(pendingMic_.begin(), pendingMic_.begin() + static_cast<std::ptrdiff_t>(offset));
        pendingRef_.erase(pendingRef_.begin(), pendingRef_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return output;
}

void LocalVqeStream::emit(std::vector<float>& output) {
    if (leadingSamplesToDrop_ > 0) {
        const auto drop = std::min<std::int64_t>(static_cast<std::int64_t>(output.size()), leadingSamplesToDrop_);
        output.erase(output.begin(), output.begin() + drop);
        leadingSamplesToDrop_ -= drop;
    }
    samplesOut_ += static_cast<std::int64_t>(output.size());
}

std::vector<float> LocalVqeStream::flushExclusive(const CancellationToken& cancel) {
    const std::int64_t owed = samplesIn_ - samplesOut_;
    if (owed < 1) {
        clearClip();
        return {};
    }
    const std::size_t c = pendingMic_.size();
    const auto block = static_cast<std::size_t>(samplesPerCall_);
    const std::size_t target = (c + kOutputDelay + block - 1) / block * block;
    pendingMic_.resize(target, 0.0f);
    pendingRef_.resize(target, 0.0f);
    auto output = runBlocks(cancel);
    emit(output);
    if (static_cast<std::int64_t>(output.size()) > owed) output.resize(static_cast<std::size_t>(owed));
    clearClip();
    return output;
}

std::vector<float> LocalVqeStream::runCall(const float* mic, const float* reference, const CancellationToken& cancel) {
    cancel.checkCancelled();
    if (states_.empty()) states_ = zeroStates(stateNames_, stateShapes_);
    std::memcpy(micInput_.dataPointer(), mic, static_cast<std::size_t>(samplesPerCall_) * sizeof(float));
    std::memcpy(refInput_.dataPointer(), reference, static_cast<std::size_t>(samplesPerCall_) * sizeof(float));
    coreml::MLDictionaryFeatureProvider output;
    try {
        std::map<std::string, coreml::MLFeatureValue> features{{"mic", micInput_}, {"ref", refInput_}};
        for (const auto& name : stateNames_) {
            auto it = states_.find(name);
            if (it != states_.end()) features.emplace("in_" + name, it->second);
        }
        output = model_.prediction(coreml::MLDictionaryFeatureProvider(std::move(features)));
    } catch (const std::exception& e) {
        if (cancel.isCancelled() || isCancellation(e)) throw Cancelled();
        throw LocalVqeError::modelProcessingFailed(e.what());
    }
    cancel.checkCancelled();
    for (const auto& name : stateNames_) {
        auto value = output.multiArray("out_" + name);
        if (!value) throw LocalVqeError::modelProcessingFailed("missing state output '" + name + "'");
        states_[name] = *value;
    }
    auto enhanced = output.multiArray("enhanced");
    if (!enhanced) throw LocalVqeError::modelProcessingFailed("missing 'enhanced' output");
    return floats(*enhanced, samplesPerCall_);
}

// ---------------------------------------------------------------- manager

namespace {
std::string twoDecimals(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}
}  // namespace

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, const ProgressHandler& progressHandler,
                                 const CancellationToken& cancel)
    : logger_("LocalVqeManager"), config_(config) {
    const auto start = std::chrono::steady_clock::now();
    const std::string file = ModelNames::LocalVQE::modelFile(config.variant, config.chunk);
    const std::string variant = ModelNames::LocalVQE::variantKey(config.variant, config.chunk);
    auto models = ModelHub::loadModels(Repo::localVqe, {file}, MLModelConfigurationUtils::defaultModelsDirectory(),
                                       config.computeUnits, variant, DownloadConfig::defaultConfig(), progressHandler,
                                       cancel);
    auto it = models.find(file);
    if (it == models.end() || !it->second) throw LocalVqeError::modelLoadingFailed(file + " missing after download");
    model_ = it->second;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger_.info("LocalVQE " + rawValue(config.variant) + "/" + rawValue(config.chunk) + " loaded in " +
                 twoDecimals(seconds) + "s");
}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, const std::filesystem::path& modelDirectory)
    : logger_("LocalVqeManager"), config_(config) {
    const auto location = modelDirectory / ModelNames::LocalVQE::modelFile(config.variant, config.chunk);
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = config.computeUnits;
    try {
        model_ = coreml::MLModel::load(location, configuration);
    } catch (const std::exception& e) {
        throw LocalVqeError::modelLoadingFailed(location.string() + ": " + e.what());
    }
}

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, coreml::MLModel model)
    : logger_("LocalVqeManager"), config_(config), model_(std::move(model)) {}

std::shared_ptr<LocalVqeStream> LocalVqeManager::makeStream() const {
    if (!model_) throw LocalVqeError::notInitialized();
    return std::make_shared<LocalVqeStream>(model_, samplesPerCall(config_.chunk));
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::span<const float> reference,
                                            const CancellationToken& cancel) const {
    if (!model_) throw LocalVqeError::notInitialized();
    auto stream = makeStream();
    auto out = stream->enhance(mic, reference, cancel);
    auto rest = stream->flush(cancel);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, const CancellationToken& cancel) const {
    const std::vector<float> silence(mic.size(), 0.0f);
    return process(mic, silence, cancel);
}

std::vector<float> LocalVqeManager::process(const std::filesystem::path& micURL,
                                            const std::optional<std::filesystem::path>& referenceURL,
                                            const CancellationToken& cancel) const {
    const auto mic = audioConverter_.resampleAudioFile(micURL);
    std::vector<float> reference;
    if (referenceURL) reference = audioConverter_.resampleAudioFile(*referenceURL);
    reference.resize(mic.size(), 0.0f);
    return process(std::span<const float>(mic), std::span<const float>(reference), cancel);
}

}  // namespace zov::speech
