#include "platform/coreai/model.hpp"

#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"

namespace zov::platform::coreai {

namespace fs = std::filesystem;
using nlohmann::json;

std::size_t scalarSize(ScalarType type) { return type == ScalarType::float16 ? 2 : 4; }

namespace {

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

std::mutex registryMutex;
std::map<std::string, AIExecutorFactory>& registry() {
    static std::map<std::string, AIExecutorFactory> r;
    return r;
}

[[noreturn]] void malformed(const fs::path& url, const std::string& what) {
    throw AIError("malformed Core AI bundle " + url.filename().string() + ": " + what);
}

ValueDescriptor valueOf(const json& j, const fs::path& url) {
    ValueDescriptor v;
    v.kind = j.value("type", std::string("ndArray"));
    if (v.kind != "ndArray") return v;
    NDArrayDescriptor d;
    const std::string t = j.value("scalarType", std::string("float16"));
    if (t == "float16") d.scalarType = ScalarType::float16;
    else if (t == "float32") d.scalarType = ScalarType::float32;
    else if (t == "int32") d.scalarType = ScalarType::int32;
    else malformed(url, "unknown scalar type " + t);
    if (j.contains("shape")) {
        if (!j["shape"].is_array()) malformed(url, "shape is not a list");
        for (const auto& x : j["shape"]) {
            if (!x.is_number_integer()) malformed(url, "dimension is not an integer");
            const auto n = x.get<std::int64_t>();
            if (n < -1 || n > (std::int64_t{1} << 40)) malformed(url, "dimension out of range");
            d.shape.push_back(n);
        }
    }
    v.ndArray = d;
    return v;
}

void readValues(const json& list, const fs::path& url, std::vector<std::string>& names,
                std::map<std::string, ValueDescriptor>& values) {
    if (list.is_null()) return;
    if (!list.is_array()) malformed(url, "values are not a list");
    for (const auto& j : list) {
        if (!j.is_object() || !j.contains("name") || !j["name"].is_string()) malformed(url, "value without a name");
        const auto name = j["name"].get<std::string>();
        names.push_back(name);
        values[name] = valueOf(j, url);
    }
}

std::optional<ValueDescriptor> lookup(const std::map<std::string, ValueDescriptor>& m, const std::string& n) {
    auto it = m.find(n);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

void checkArray(const std::string& what, const NDArray& a, const std::optional<ValueDescriptor>& declared) {
    if (!a) throw AIError(what + " is not an array");
    if (!declared || !declared->ndArray) return;
    const auto& d = *declared->ndArray;
    if (a.scalarType() != d.scalarType) throw AIError(what + " has the wrong scalar type");
    if (!d.shape.empty() && a.shape().size() != d.shape.size())
        throw AIError(what + " has shape " + shapeText(a.shape()) + ", declared " + shapeText(d.shape));
    for (std::size_t i = 0; i < d.shape.size() && i < a.shape().size(); ++i)
        if (d.shape[i] >= 0 && d.shape[i] != a.shape()[i])
            throw AIError(what + " has shape " + shapeText(a.shape()) + ", declared " + shapeText(d.shape));
}

}  // namespace

NDArrayDescriptor NDArrayDescriptor::resolvingDynamicDimensions(const std::vector<std::int64_t>& full) const {
    if (!shape.empty() && full.size() != shape.size())
        throw AIError("shape " + shapeText(full) + " does not fit " + shapeText(shape));
    NDArrayDescriptor d = *this;
    d.shape = full;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] >= 0 && shape[i] != full[i]) throw AIError("shape " + shapeText(full) + " does not fit " + shapeText(shape));
    return d;
}

NDArray::NDArray(const NDArrayDescriptor& descriptor) : descriptor_(descriptor) {
    std::int64_t n = 1;
    for (auto d : descriptor.shape) {
        if (d < 0) throw AIError("array shape " + shapeText(descriptor.shape) + " has an open dimension");
        if (d > 0 && n > std::numeric_limits<std::int64_t>::max() / 8 / d) throw AIError("array too large");
        n *= d;
    }
    count_ = n;
    const auto bytes = static_cast<std::size_t>(std::max<std::int64_t>(n, 1)) * scalarSize(descriptor.scalarType);
    data_ = std::shared_ptr<std::byte[]>(new std::byte[bytes]());
}

std::vector<std::int64_t> NDArray::strides() const {
    std::vector<std::int64_t> s(descriptor_.shape.size(), 1);
    for (std::size_t i = s.size(); i-- > 1;) s[i - 1] = s[i] * descriptor_.shape[i];
    return s;
}

std::optional<ValueDescriptor> InferenceFunctionDescriptor::inputDescriptor(const std::string& n) const {
    return lookup(inputs, n);
}
std::optional<ValueDescriptor> InferenceFunctionDescriptor::outputDescriptor(const std::string& n) const {
    return lookup(outputs, n);
}
std::optional<ValueDescriptor> InferenceFunctionDescriptor::stateDescriptor(const std::string& n) const {
    return lookup(states, n);
}

std::optional<NDArray> MutableViews::find(const std::string& name) const {
    auto it = views_.find(name);
    if (it == views_.end()) return std::nullopt;
    return it->second;
}

void registerExecutor(const std::string& key, AIExecutorFactory factory) {
    std::lock_guard lock(registryMutex);
    registry()[key] = std::move(factory);
}

void unregisterExecutor(const std::string& key) {
    std::lock_guard lock(registryMutex);
    registry().erase(key);
}

void InferenceFunction::run(const std::map<std::string, NDArray>& inputs, const MutableViews& states,
                            const MutableViews& outputViews) const {
    const auto& d = descriptor_;
    for (const auto& n : d.inputNames) {
        auto it = inputs.find(n);
        if (it == inputs.end()) throw AIError("function " + d.name + " has no input " + n);
        checkArray("input " + n, it->second, d.inputDescriptor(n));
    }
    for (const auto& n : d.stateNames) {
        auto a = states.find(n);
        if (!a) throw AIError("function " + d.name + " has no state " + n);
        checkArray("state " + n, *a, d.stateDescriptor(n));
    }
    for (const auto& [n, a] : outputViews.views()) {
        if (!d.outputs.count(n)) throw AIError("function " + d.name + " has no output " + n);
        checkArray("output " + n, a, d.outputDescriptor(n));
    }
    std::map<std::string, NDArray> declared;
    for (const auto& n : d.inputNames) declared[n] = inputs.at(n);
    executor_->run(d.name, declared, states.views(), outputViews.views());
}

AIModel::AIModel(const fs::path& url, const SpecializationOptions& options) : url_(url), options_(options) {
    std::error_code ec;
    const auto metadata = url / "metadata.json";
    if (!fs::is_directory(url, ec) || !fs::exists(metadata, ec))
        throw AIError("cannot load Core AI bundle " + url.filename().string());
    json j;
    try {
        const std::string text = readFile(metadata);
        // Copying or printing a value recurses once per level: too deep a
        // file is refused before it is parsed.
        if (auto deep = jsonNestingProblem(text, metadata.string())) malformed(url, *deep);
        j = json::parse(text);
    } catch (const json::exception& e) {
        malformed(url, metadata.string() + ": " + e.what());
    } catch (const AIError&) {
        throw;
    } catch (const std::exception& e) {
        malformed(url, "cannot read " + metadata.string() + ": " + e.what());
    }
    if (!j.is_object() || !j.contains("functions") || !j["functions"].is_array()) malformed(url, "no functions");
    for (const auto& f : j["functions"]) {
        if (!f.is_object() || !f.contains("name") || !f["name"].is_string()) malformed(url, "function without a name");
        InferenceFunctionDescriptor d;
        d.name = f["name"].get<std::string>();
        // Read in place: a copy of the value would walk all of it.
        static const json none;
        auto member = [&](const char* key) -> const json& {
            auto it = f.find(key);
            return it == f.end() ? none : *it;
        };
        readValues(member("inputs"), url, d.inputNames, d.inputs);
        readValues(member("outputs"), url, d.outputNames, d.outputs);
        readValues(member("states"), url, d.stateNames, d.states);
        functions_.push_back(std::move(d));
    }
    const std::string key = j.contains("executor") && j["executor"].is_string() ? j["executor"].get<std::string>()
                                                                               : url.stem().string();
    AIExecutorFactory factory;
    {
        std::lock_guard lock(registryMutex);
        auto it = registry().find(key);
        if (it != registry().end()) factory = it->second;
    }
    if (!factory) throw AIError("no executor for " + url.stem().string() + " on this platform");
    executor_ = factory(AIExecutorBundle{url, key, functions_});
    if (!executor_) throw AIError("no executor for " + url.stem().string() + " on this platform");
    AIModelCache::defaultCache().add(url);
}

std::vector<std::string> AIModel::functionNames() const {
    std::vector<std::string> names;
    for (const auto& f : functions_) names.push_back(f.name);
    return names;
}

std::optional<InferenceFunctionDescriptor> AIModel::functionDescriptor(const std::string& name) const {
    for (const auto& f : functions_)
        if (f.name == name) return f;
    return std::nullopt;
}

std::optional<InferenceFunction> AIModel::loadFunction(const std::string& name) const {
    for (const auto& f : functions_)
        if (f.name == name) {
            InferenceFunction fn;
            fn.descriptor_ = f;
            fn.executor_ = executor_;
            return fn;
        }
    return std::nullopt;
}

AIModelCache& AIModelCache::defaultCache() {
    static AIModelCache cache;
    return cache;
}

namespace {
std::string cacheKey(const fs::path& bundle) { return fs::weakly_canonical(bundle).lexically_normal().string(); }
}  // namespace

void AIModelCache::add(const fs::path& bundle) {
    std::lock_guard lock(mutex_);
    entries_.insert(cacheKey(bundle));
}

void AIModelCache::deleteEntries(const fs::path& bundle) {
    std::lock_guard lock(mutex_);
    entries_.erase(cacheKey(bundle));
}

bool AIModelCache::hasEntries(const fs::path& bundle) const {
    std::lock_guard lock(mutex_);
    return entries_.count(cacheKey(bundle)) > 0;
}

}  // namespace zov::platform::coreai
