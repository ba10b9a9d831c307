#include "speech/asr/lfm3/tensors.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <tuple>

namespace zov::speech {

namespace cm = platform::coreml;

LFM3AudioError LFM3AudioError::unsupportedPlatform(const std::string& message) {
    return {Case::unsupportedPlatform, message, message};
}
LFM3AudioError LFM3AudioError::modelNotFound(const std::string& name) {
    return {Case::modelNotFound, "LFM3-Audio model not found: " + name, name};
}
LFM3AudioError LFM3AudioError::invalidModel(const std::string& message) {
    return {Case::invalidModel, "Invalid LFM3-Audio model: " + message, message};
}
LFM3AudioError LFM3AudioError::contextFull(std::int64_t needed, std::int64_t available) {
    return {Case::contextFull,
            "LFM3-Audio context full: " + std::to_string(needed) + " positions needed, " + std::to_string(available) +
                " available",
            {}, needed, available};
}
LFM3AudioError LFM3AudioError::processingFailed(const std::string& message) {
    return {Case::processingFailed, "LFM3-Audio processing failed: " + message, message};
}
LFM3AudioError LFM3AudioError::lowDiskSpace(std::int64_t freeBytes, const std::string& underlying) {
    return {Case::lowDiskSpace,
            "LFM3-Audio failed to load with " + std::to_string(freeBytes / 1000000000) +
                " GB free disk; the system likely purged Core ML's compile cache mid-load. Free at least 30 GB "
                "and retry: " +
                underlying,
            underlying, freeBytes};
}
LFM3AudioError LFM3AudioError::speechNotLoaded() {
    return {Case::speechNotLoaded, "LFM3-Audio speech models are not loaded (load with includeSpeech: true)"};
}
LFM3AudioError LFM3AudioError::liveSessionActive() {
    return {Case::liveSessionActive, "A LFM3-Audio live transcription session is active; finish it first"};
}
LFM3AudioError LFM3AudioError::noLiveSession() {
    return {Case::noLiveSession, "No LFM3-Audio live transcription session; call startLiveTranscription() first"};
}

const std::vector<LFM3AudioBackend>& allLFM3AudioBackends() {
    static const std::vector<LFM3AudioBackend> all{LFM3AudioBackend::coreML, LFM3AudioBackend::coreAI};
    return all;
}

std::string rawValue(LFM3AudioBackend backend) { return backend == LFM3AudioBackend::coreML ? "coreml" : "coreai"; }

std::optional<LFM3AudioBackend> lfm3AudioBackendFromRaw(const std::string& raw) {
    for (auto b : allLFM3AudioBackends())
        if (rawValue(b) == raw) return b;
    return std::nullopt;
}

LFM3AudioInputs::LFM3AudioInputs(const std::map<std::string, cm::MLMultiArray>& arrays) {
    for (const auto& [name, array] : arrays) {
        values_.emplace(name, cm::MLFeatureValue(array));
        featureNames_.insert(name);
    }
}

std::optional<cm::MLFeatureValue> LFM3AudioInputs::featureValue(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void LFM3AudioInputs::set(const cm::MLMultiArray& array, const std::string& name) {
    auto it = values_.find(name);
    if (it != values_.end()) {
        auto stored = it->second.multiArrayValue();
        if (stored && stored->isIdenticalTo(array)) return;
        it->second = cm::MLFeatureValue(array);
        return;
    }
    values_.emplace(name, cm::MLFeatureValue(array));
}

namespace LFM3AudioArrays {

cm::MLMultiArray float16(const cm::Shape& shape, float fill) {
    cm::MLMultiArray a(shape, cm::MLMultiArrayDataType::float16);
    if (fill != 0.0f) std::fill_n(a.data<cm::Float16>(), a.count(), cm::toHalf(fill));
    return a;
}

cm::MLMultiArray int32(const cm::Shape& shape, std::int32_t fill) {
    cm::MLMultiArray a(shape, cm::MLMultiArrayDataType::int32);
    if (fill != 0) std::fill_n(a.data<std::int32_t>(), a.count(), fill);
    return a;
}

namespace {
Arrays zeros(const std::vector<cm::MLFeatureDescription>& features, bool needStaticShape) {
    Arrays out;
    for (const auto& f : features) {
        if (!f.multiArrayConstraint) continue;
        const auto& c = *f.multiArrayConstraint;
        if (needStaticShape && c.shape.empty())
            throw LFM3AudioError::invalidModel("output " + f.name + " has no static shape");
        out[f.name] = c.dataType == cm::MLMultiArrayDataType::int32 ? int32(c.shape, 0) : float16(c.shape, 0);
    }
    return out;
}
}  // namespace

Arrays zeroInputs(const cm::MLModelDescription& description) { return zeros(description.inputs, false); }
Arrays outputBackings(const cm::MLModelDescription& description) { return zeros(description.outputs, true); }

void describeMemory(cm::DescribedMemory& memory, const cm::MLModel& model, int inputSets, int outputSets,
                    int stateSets) {
    const auto& d = model.modelDescription();
    memory.chargeTo((model.bundlePath() / "metadata.json").string());
    try {
        for (const auto& [features, kind, sets] : {std::tuple{&d.inputs, "input", inputSets},
                                                   std::tuple{&d.outputs, "output", outputSets}})
            for (const auto& f : *features)
                if (f.multiArrayConstraint)
                    memory.add(std::string(kind) + " \"" + f.name + "\"", f.multiArrayConstraint->shape,
                               f.multiArrayConstraint->dataType == cm::MLMultiArrayDataType::int32
                                   ? cm::MLMultiArrayDataType::int32
                                   : cm::MLMultiArrayDataType::float16,
                               sets);
        for (const auto& f : d.states)
            if (f.stateConstraint)
                memory.add("state \"" + f.name + "\"", f.stateConstraint->bufferShape, f.stateConstraint->dataType,
                           stateSets);
    } catch (const cm::MLModelDescriptionError& e) {
        throw LFM3AudioError::invalidModel(e.what());
    }
}

cm::MLMultiArray require(const Arrays& arrays, const std::string& name) {
    auto it = arrays.find(name);
    if (it == arrays.end()) throw LFM3AudioError::invalidModel("missing tensor " + name);
    return it->second;
}

}  // namespace LFM3AudioArrays

namespace {
// The model, once what binding it allocates is within the bound.
cm::MLModel counted(cm::MLModel model, int sets, cm::DescribedMemory& memory) {
    LFM3AudioArrays::describeMemory(memory, model, 1, sets, 0);
    return model;
}
}  // namespace

LFM3AudioBoundModel::LFM3AudioBoundModel(cm::MLModel model, int sets, cm::DescribedMemory& memory)
    : model_(counted(std::move(model), sets, memory)), inputs_(LFM3AudioArrays::zeroInputs(model_.modelDescription())) {
    for (int s = 0; s < sets; ++s) {
        outputs_.push_back(LFM3AudioArrays::outputBackings(model_.modelDescription()));
        providers_.push_back(std::make_unique<LFM3AudioInputs>(inputs_));
        options_.emplace_back().outputBackings = outputs_.back();
    }
}

const LFM3AudioArrays::Arrays& LFM3AudioBoundModel::predict(int set) {
    const auto s = static_cast<std::size_t>(set);
    model_.prediction(*providers_[s], options_[s]);
    return outputs_[s];
}

LFM3AudioCarriedState::LFM3AudioCarriedState(const LFM3AudioArrays::Arrays& inputs) {
    auto zeros = [&](const char* name) { return LFM3AudioArrays::float16(LFM3AudioArrays::require(inputs, name).shape(), 0); };
    zeroConv_ = zeros("conv");
    zeroK_ = zeros("k");
    zeroV_ = zeros("v");
    reset();
}

void LFM3AudioCarriedState::reset() {
    for (const auto* a : {&zeroConv_, &zeroK_, &zeroV_})
        if (a->count() > 0) std::fill_n(a->data<cm::Float16>(), a->count(), cm::Float16(0));
    conv_ = zeroConv_;
    k_ = zeroK_;
    v_ = zeroV_;
    flip_ = 0;
}

const LFM3AudioArrays::Arrays& LFM3AudioCarriedState::run(LFM3AudioBoundModel& function) {
    auto& provider = function.provider(flip_);
    provider.set(conv_, "conv");
    provider.set(k_, "k");
    provider.set(v_, "v");
    const auto& out = function.predict(flip_);
    conv_ = LFM3AudioArrays::require(out, "conv_out");
    k_ = LFM3AudioArrays::require(out, "k_out");
    v_ = LFM3AudioArrays::require(out, "v_out");
    flip_ ^= 1;
    return out;
}

class LFM3AudioMappedBytesMaker {
public:
    static LFM3AudioMappedBytes make(std::shared_ptr<void> holder, const std::uint8_t* data, std::size_t size) {
        LFM3AudioMappedBytes b;
        b.holder_ = std::move(holder);
        b.data_ = data;
        b.size_ = size;
        return b;
    }
};

namespace LFM3AudioTables {

LFM3AudioMappedBytes mapped(const std::filesystem::path& url, std::int64_t expectedBytes) {
    std::error_code ec;
    if (!std::filesystem::exists(url, ec)) throw LFM3AudioError::modelNotFound(url.filename().string());
    int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + url.string());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        throw std::system_error(e, std::generic_category(), "cannot read " + url.string());
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = nullptr;
    if (size > 0) {
        map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            int e = errno;
            ::close(fd);
            throw std::system_error(e, std::generic_category(), "cannot map " + url.string());
        }
    }
    ::close(fd);
    std::shared_ptr<void> holder(map, [size](void* p) {
        if (p) ::munmap(p, size);
    });
    if (static_cast<std::int64_t>(size) != expectedBytes)
        throw LFM3AudioError::invalidModel(url.filename().string() + " is " + std::to_string(size) +
                                           " bytes, expected " + std::to_string(expectedBytes));
    return LFM3AudioMappedBytesMaker::make(std::move(holder), static_cast<const std::uint8_t*>(map), size);
}

std::vector<float> float32(const std::filesystem::path& url, std::int64_t count) {
    if (count < 0 || count > std::numeric_limits<std::int64_t>::max() / 4)
        throw LFM3AudioError::invalidModel(url.filename().string() + " element count out of range");
    auto bytes = mapped(url, 4 * count);
    std::vector<float> out(static_cast<std::size_t>(count));
    if (count > 0) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

}  // namespace LFM3AudioTables

}  // namespace zov::speech
