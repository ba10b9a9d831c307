// metadata.json: the description of a compiled bundle or package.
#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"
#include "platform/coreml/described_memory.hpp"
#include "platform/coreml/model.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

namespace zov::platform::coreml {

namespace {

using nlohmann::json;

[[noreturn]] void malformed(const std::string& origin, const std::string& what) {
    throw MLModelDescriptionError("malformed model description " + origin + ": " + what);
}

std::int64_t dimension(const json& j, const std::string& origin, bool allowUnbounded) {
    if (!j.is_number_integer()) malformed(origin, "dimension is not an integer");
    auto v = j.get<std::int64_t>();
    if (v < 0 && !(allowUnbounded && v == -1)) malformed(origin, "negative dimension");
    if (v > (std::int64_t{1} << 40)) malformed(origin, "dimension too large");
    return v;
}

Shape shapeOf(const json& j, const std::string& origin) {
    if (!j.is_array()) malformed(origin, "shape is not a list");
    Shape s;
    for (const auto& d : j) s.push_back(dimension(d, origin, false));
    return s;
}

MLMultiArrayDataType dataTypeOf(const json& j, const std::string& origin) {
    if (!j.is_string()) malformed(origin, "dataType is not text");
    auto t = dataTypeFromName(j.get<std::string>());
    if (!t) malformed(origin, "unknown dataType \"" + j.get<std::string>() + "\"");
    return *t;
}

std::string nameOf(const json& j, const std::string& origin) {
    if (!j.is_object()) malformed(origin, "feature is not an object");
    auto it = j.find("name");
    if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) malformed(origin, "feature without a name");
    return it->get<std::string>();
}

MLFeatureDescription featureOf(const json& j, const std::string& origin) {
    MLFeatureDescription f;
    f.name = nameOf(j, origin);
    std::string where = origin + " feature \"" + f.name + "\"";
    std::string type = j.value("type", std::string("multiArray"));
    if (type == "multiArray") {
        f.type = MLFeatureType::multiArray;
        MLMultiArrayConstraint c;
        if (!j.contains("dataType")) malformed(where, "no dataType");
        c.dataType = dataTypeOf(j["dataType"], where);
        c.shape = j.contains("shape") ? shapeOf(j["shape"], where) : Shape{};
        if (auto it = j.find("shapeConstraint"); it != j.end() && !it->is_null()) {
            if (!it->is_object()) malformed(where, "shapeConstraint is not an object");
            if (auto e = it->find("enumerated"); e != it->end()) {
                if (!e->is_array() || e->empty()) malformed(where, "enumerated shapes must be a non-empty list");
                c.shapeConstraint.type = MLMultiArrayShapeConstraintType::enumerated;
                for (const auto& s : *e) c.shapeConstraint.enumeratedShapes.push_back(shapeOf(s, where));
            } else if (auto r = it->find("ranges"); r != it->end()) {
                if (!r->is_array()) malformed(where, "ranges must be a list");
                c.shapeConstraint.type = MLMultiArrayShapeConstraintType::range;
                for (const auto& pair : *r) {
                    if (!pair.is_array() || pair.size() != 2) malformed(where, "a range is [lower, upper]");
                    MLSizeRange range{dimension(pair[0], where, false), dimension(pair[1], where, true)};
                    if (range.upperBound >= 0 && range.upperBound < range.lowerBound) malformed(where, "empty range");
                    c.shapeConstraint.sizeRangeForDimension.push_back(range);
                }
                if (!c.shape.empty() && c.shape.size() != c.shapeConstraint.sizeRangeForDimension.size())
                    malformed(where, "ranges and shape differ in rank");
            } else {
                malformed(where, "shapeConstraint needs \"enumerated\" or \"ranges\"");
            }
        }
        f.multiArrayConstraint = std::move(c);
    } else if (type == "int64") {
        f.type = MLFeatureType::int64;
    } else if (type == "double") {
        f.type = MLFeatureType::double_;
    } else if (type == "string") {
        f.type = MLFeatureType::string;
    } else {
        malformed(where, "unsupported type \"" + type + "\"");
    }
    if (auto it = j.find("optional"); it != j.end()) {
        if (!it->is_boolean()) malformed(where, "optional is not a boolean");
        f.isOptional = it->get<bool>();
    }
    return f;
}

MLFeatureDescription stateOf(const json& j, const std::string& origin) {
    MLFeatureDescription f;
    f.name = nameOf(j, origin);
    std::string where = origin + " state \"" + f.name + "\"";
    f.type = MLFeatureType::state;
    MLStateConstraint c;
    if (!j.contains("dataType") || !j.contains("shape")) malformed(where, "a state needs dataType and shape");
    c.dataType = dataTypeOf(j["dataType"], where);
    c.bufferShape = shapeOf(j["shape"], where);
    f.stateConstraint = c;
    return f;
}

std::vector<MLFeatureDescription> listOf(const json& parent, const char* key, const std::string& origin, bool states) {
    std::vector<MLFeatureDescription> out;
    auto it = parent.find(key);
    if (it == parent.end() || it->is_null()) return out;
    if (!it->is_array()) malformed(origin, std::string("\"") + key + "\" is not a list");
    std::set<std::string> seen;
    for (const auto& f : *it) {
        out.push_back(states ? stateOf(f, origin) : featureOf(f, origin));
        if (!seen.insert(out.back().name).second) malformed(origin, "duplicate name \"" + out.back().name + "\"");
    }
    return out;
}

MLFunctionDescription functionOf(const json& j, const std::string& name, const std::string& origin) {
    MLFunctionDescription fn;
    fn.name = name;
    fn.inputs = listOf(j, "inputs", origin, false);
    fn.outputs = listOf(j, "outputs", origin, false);
    fn.states = listOf(j, "states", origin, true);
    return fn;
}

std::string textOf(const json& j) { return j.is_string() ? j.get<std::string>() : j.dump(); }

// ---- The compiled form: [ { "inputSchema": [...], ... } ] ----

// Flags come as "0"/"1" text, or as booleans or numbers.
bool flagOf(const json& parent, const char* key, const std::string& where) {
    auto it = parent.find(key);
    if (it == parent.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
    if (it->is_string()) {
        if (*it == "0" || *it == "false") return false;
        if (*it == "1" || *it == "true") return true;
    }
    malformed(where, std::string("\"") + key + "\" is not a flag");
}

// A JSON value written as text ("[1, 10]"); a JSON list is taken as it is.
json textValue(const json& parent, const char* key, const std::string& where) {
    const json& v = parent.at(key);
    if (v.is_array()) return v;
    if (!v.is_string()) malformed(where, std::string("\"") + key + "\" is not text");
    if (auto deep = jsonNestingProblem(v.get<std::string>(), std::string("\"") + key + "\""))
        malformed(where, *deep);
    json parsed = json::parse(v.get<std::string>(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        malformed(where, std::string("\"") + key + "\" \"" + v.get<std::string>() + "\" is not a list");
    return parsed;
}

Shape compiledShape(const json& parent, const char* key, const std::string& where) {
    json list = textValue(parent, key, where);
    Shape s;
    for (const auto& d : list) {
        if (!d.is_number_integer() || d.get<std::int64_t>() < 0 || d.get<std::int64_t>() > (std::int64_t{1} << 40))
            malformed(where, std::string("\"") + key + "\" holds a size that is not a count");
        s.push_back(d.get<std::int64_t>());
    }
    return s;
}

std::optional<MLMultiArrayDataType> compiledDataType(const std::string& name) {
    if (name == "Float16") return MLMultiArrayDataType::float16;
    if (name == "Float32") return MLMultiArrayDataType::float32;
    if (name == "Float64" || name == "Double") return MLMultiArrayDataType::float64;
    if (name == "Int32") return MLMultiArrayDataType::int32;
    return std::nullopt;
}

MLMultiArrayDataType compiledDataTypeOf(const json& j, const std::string& where) {
    auto it = j.find("dataType");
    if (it == j.end() || !it->is_string()) malformed(where, "no \"dataType\"");
    auto t = compiledDataType(it->get<std::string>());
    if (!t) malformed(where, "unknown \"dataType\" \"" + it->get<std::string>() + "\"");
    return *t;
}

MLMultiArrayShapeConstraint compiledFlexibility(const json& j, const Shape& shape, const std::string& where) {
    MLMultiArrayShapeConstraint c;
    if (!flagOf(j, "hasShapeFlexibility", where)) return c;
    if (j.contains("enumeratedShapes") && !j["enumeratedShapes"].is_null()) {
        json list = textValue(j, "enumeratedShapes", where);
        if (list.empty()) malformed(where, "\"enumeratedShapes\" is empty");
        c.type = MLMultiArrayShapeConstraintType::enumerated;
        for (const auto& s : list) {
            json one = json::object({{"s", s}});
            c.enumeratedShapes.push_back(compiledShape(one, "s", where + " \"enumeratedShapes\""));
        }
    } else if (j.contains("shapeRange") && !j["shapeRange"].is_null()) {
        json list = textValue(j, "shapeRange", where);
        c.type = MLMultiArrayShapeConstraintType::range;
        for (const auto& pair : list) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer())
                malformed(where, "\"shapeRange\" holds a range that is not [lower, upper]");
            MLSizeRange r{pair[0].get<std::int64_t>(), pair[1].get<std::int64_t>()};
            if (r.lowerBound < 0 || r.upperBound < -1 || (r.upperBound >= 0 && r.upperBound < r.lowerBound))
                malformed(where, "\"shapeRange\" holds an empty range");
            c.sizeRangeForDimension.push_back(r);
        }
        if (!shape.empty() && shape.size() != c.sizeRangeForDimension.size())
            malformed(where, "\"shapeRange\" and \"shape\" differ in rank");
    }
    return c;
}

MLFeatureDescription compiledFeatureOf(const json& j, const std::string& origin, bool state) {
    MLFeatureDescription f;
    f.name = nameOf(j, origin);
    const std::string where = origin + " \"" + f.name + "\"";
    const std::string type = j.value("type", std::string(state ? "State" : "MultiArray"));
    if (state) {
        if (type != "State") malformed(where, "unsupported \"type\" \"" + type + "\"");
        if (!j.contains("shape")) malformed(where, "no \"shape\"");
        f.type = MLFeatureType::state;
        f.stateConstraint = MLStateConstraint{compiledShape(j, "shape", where), compiledDataTypeOf(j, where)};
    } else if (type == "MultiArray") {
        f.type = MLFeatureType::multiArray;
        MLMultiArrayConstraint c;
        c.dataType = compiledDataTypeOf(j, where);
        if (j.contains("shape") && !j["shape"].is_null()) c.shape = compiledShape(j, "shape", where);
        c.shapeConstraint = compiledFlexibility(j, c.shape, where);
        f.multiArrayConstraint = std::move(c);
    } else if (type == "Int64") {
        f.type = MLFeatureType::int64;
    } else if (type == "Double") {
        f.type = MLFeatureType::double_;
    } else if (type == "String") {
        f.type = MLFeatureType::string;
    } else {
        malformed(where, "unsupported \"type\" \"" + type + "\"");
    }
    f.isOptional = flagOf(j, "isOptional", where);
    return f;
}

std::vector<MLFeatureDescription> compiledListOf(const json& parent, const char* key, const std::string& origin) {
    std::vector<MLFeatureDescription> out;
    auto it = parent.find(key);
    if (it == parent.end() || it->is_null()) return out;
    const std::string where = origin + " \"" + key + "\"";
    if (!it->is_array()) malformed(origin, std::string("\"") + key + "\" is not a list");
    std::set<std::string> seen;
    for (const auto& f : *it) {
        out.push_back(compiledFeatureOf(f, where, std::string(key) == "stateSchema"));
        if (!seen.insert(out.back().name).second) malformed(where, "duplicate name \"" + out.back().name + "\"");
    }
    return out;
}

MLFunctionDescription compiledFunctionOf(const json& j, const std::string& name, const std::string& origin) {
    return MLFunctionDescription{name, compiledListOf(j, "inputSchema", origin),
                                 compiledListOf(j, "outputSchema", origin), compiledListOf(j, "stateSchema", origin)};
}

MLBundleDescription parseCompiledDescription(const json& root, const std::string& origin) {
    if (root.size() != 1) malformed(origin, "the compiled form is a list of one description");
    const json& m = root.front();
    if (!m.is_object()) malformed(origin, "the compiled form's description is not an object");
    MLBundleDescription d;
    auto text = [&](const char* key) {
        auto it = m.find(key);
        return it == m.end() || it->is_null() ? std::string() : textOf(*it);
    };
    d.metadata.author = text("author");
    d.metadata.description = text("shortDescription");
    d.metadata.versionString = text("version");
    d.metadata.license = text("license");
    if (auto u = m.find("userDefinedMetadata"); u != m.end() && !u->is_null()) {
        if (!u->is_object()) malformed(origin, "\"userDefinedMetadata\" is not an object");
        for (auto kv = u->begin(); kv != u->end(); ++kv) d.metadata.creatorDefined[kv.key()] = textOf(kv.value());
    }
    if (auto it = m.find("functions"); it != m.end() && !it->is_null()) {
        if (!it->is_array() || it->empty()) malformed(origin, "\"functions\" must be a non-empty list");
        std::set<std::string> seen;
        for (const auto& f : *it) {
            std::string name = nameOf(f, origin + " \"functions\"");
            if (!seen.insert(name).second) malformed(origin, "duplicate function \"" + name + "\"");
            d.functions.push_back(compiledFunctionOf(f, name, origin + " function \"" + name + "\""));
        }
        d.isMultiFunction = true;
        d.defaultFunctionName = d.functions.front().name;
        if (auto df = m.find("defaultFunctionName"); df != m.end() && !df->is_null()) {
            if (!df->is_string() || !d.function(df->get<std::string>()))
                malformed(origin, "\"defaultFunctionName\" names no function");
            d.defaultFunctionName = df->get<std::string>();
        }
    } else {
        d.functions.push_back(compiledFunctionOf(m, "main", origin));
        d.defaultFunctionName = "main";
    }
    return d;
}

// What makeState will allocate: every state of every function, once per name.
void checkStateMemory(const MLBundleDescription& d, const std::string& origin) {
    DescribedMemory memory(origin);
    std::set<std::string> seen;
    for (const auto& fn : d.functions)
        for (const auto& s : fn.states)
            if (seen.insert(s.name).second)
                memory.add("state \"" + s.name + "\"", s.stateConstraint->bufferShape, s.stateConstraint->dataType);
}

MLBundleDescription parseDescription(const std::string& jsonText, const std::string& origin) {
    // Copying or printing a value recurses once per level: too deep a file
    // is refused before it is parsed.
    if (auto deep = jsonNestingProblem(jsonText, origin)) throw MLModelDescriptionError("model description " + *deep);
    json root = json::parse(jsonText, nullptr, false);
    if (root.is_discarded()) throw MLModelBundleError("model description " + origin + " is not JSON");
    if (root.is_array()) return parseCompiledDescription(root, origin);
    if (!root.is_object()) malformed(origin, "not a JSON object");
    MLBundleDescription d;
    if (auto it = root.find("executor"); it != root.end() && !it->is_null()) {
        if (!it->is_string() || it->get<std::string>().empty()) malformed(origin, "executor is not text");
        d.executor = it->get<std::string>();
    }
    if (auto it = root.find("metadata"); it != root.end() && !it->is_null()) {
        if (!it->is_object()) malformed(origin, "metadata is not an object");
        const json& m = *it;
        if (m.contains("author")) d.metadata.author = textOf(m["author"]);
        if (m.contains("description")) d.metadata.description = textOf(m["description"]);
        if (m.contains("version")) d.metadata.versionString = textOf(m["version"]);
        if (m.contains("license")) d.metadata.license = textOf(m["license"]);
        if (auto u = m.find("userDefined"); u != m.end() && !u->is_null()) {
            if (!u->is_object()) malformed(origin, "userDefined is not an object");
            for (auto kv = u->begin(); kv != u->end(); ++kv) d.metadata.creatorDefined[kv.key()] = textOf(kv.value());
        }
    }
    if (auto it = root.find("functions"); it != root.end() && !it->is_null()) {
        if (!it->is_array() || it->empty()) malformed(origin, "functions must be a non-empty list");
        if (root.contains("inputs") || root.contains("outputs") || root.contains("states"))
            malformed(origin, "functions and top-level features together");
        std::set<std::string> seen;
        for (const auto& f : *it) {
            std::string name = nameOf(f, origin);
            if (!seen.insert(name).second) malformed(origin, "duplicate function \"" + name + "\"");
            d.functions.push_back(functionOf(f, name, origin + " function \"" + name + "\""));
        }
        d.isMultiFunction = true;
        d.defaultFunctionName = d.functions.front().name;
        if (auto df = root.find("defaultFunction"); df != root.end() && !df->is_null()) {
            if (!df->is_string() || !d.function(df->get<std::string>()))
                malformed(origin, "defaultFunction names no function");
            d.defaultFunctionName = df->get<std::string>();
        }
    } else {
        d.functions.push_back(functionOf(root, "main", origin));
        d.defaultFunctionName = "main";
    }
    return d;
}

}  // namespace

MLBundleDescription parseBundleDescription(const std::string& jsonText, const std::string& origin) {
    MLBundleDescription d = parseDescription(jsonText, origin);
    checkStateMemory(d, origin);
    return d;
}

void DescribedMemory::add(const std::string& name, const Shape& shape, MLMultiArrayDataType type, std::int64_t copies) {
    addBytes(name, shape, static_cast<std::int64_t>(elementSize(type)), copies);
}

namespace {
[[noreturn]] void beyondTheBound(const std::string& origin, const std::string& name, std::optional<std::int64_t> bytes) {
    throw MLModelDescriptionError("model description " + origin + " asks for " +
                                  (bytes ? std::to_string(*bytes) : std::string("more than 2^63")) + " bytes for " +
                                  name + ", beyond the " + std::to_string(kMaxDescribedBytes >> 20) +
                                  " MiB one model may hold");
}

std::optional<std::int64_t> bytesOf(const Shape& shape, std::int64_t elementBytes, std::int64_t copies) {
    std::vector<std::int64_t> factors(shape.begin(), shape.end());
    factors.push_back(elementBytes);
    factors.push_back(copies);
    return checkedProduct(factors);
}
}  // namespace

void HeldMemory::take(const std::string& origin, const std::string& name, std::int64_t bytes) {
    std::int64_t now = bytes_.load(std::memory_order_relaxed);
    do {
        if (bytes < 0 || bytes > kMaxDescribedBytes - now) beyondTheBound(origin, name, bytes);
    } while (!bytes_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
}

void DescribedMemory::addBytes(const std::string& name, const Shape& shape, std::int64_t elementBytes,
                               std::int64_t copies) {
    const auto bytes = bytesOf(shape, elementBytes, copies);
    const auto total = bytes ? checkedAdd(bytes_, *bytes) : std::nullopt;
    if (!total || *total > kMaxDescribedBytes) beyondTheBound(origin_, name, bytes);
    bytes_ = *total;
}

MLMultiArray DescribedMemory::hold(const std::string& name, const Shape& shape, MLMultiArrayDataType type) const {
    const auto bytes = bytesOf(shape, static_cast<std::int64_t>(elementSize(type)), 1);
    if (!bytes) beyondTheBound(origin_, name, bytes);
    held_->take(origin_, name, *bytes);
    // The array's own memory, zeroed and aligned; the bytes go back with it.
    void* data = nullptr;
    const auto size = static_cast<std::size_t>(std::max<std::int64_t>(*bytes, 1));
    if (::posix_memalign(&data, 64, size) != 0) {
        held_->give(*bytes);
        throw MLModelDescriptionError("model description " + origin_ + ": " + name + ": out of memory");
    }
    std::memset(data, 0, size);
    const Strides strides = denseStrides(shape);
    auto held = held_;
    const std::int64_t n = *bytes;
    try {
        return MLMultiArray(data, shape, type, strides, [held, n](void* p) {
            std::free(p);
            held->give(n);
        });
    } catch (const CoreMLError& e) {
        std::free(data);
        held_->give(n);
        throw MLModelDescriptionError("model description " + origin_ + ": " + name + ": " + e.what());
    }
}

MLMultiArray DescribedMemory::allocate(const std::string& name, const Shape& shape, MLMultiArrayDataType type) {
    add(name, shape, type);
    try {
        return MLMultiArray(shape, type);
    } catch (const CoreMLError& e) {
        throw MLModelDescriptionError("model description " + origin_ + ": " + name + ": " + e.what());
    }
}

MLBundleDescription readBundleDescription(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        throw MLModelBundleError("model bundle not found at " + folder.string());
    auto file = folder / "metadata.json";
    std::string text;
    try {
        text = readFile(file);
    } catch (const std::exception& e) {
        throw MLModelBundleError("cannot read model description " + file.string() + ": " + e.what());
    }
    return parseBundleDescription(text, file.string());
}

const MLFunctionDescription* MLBundleDescription::function(const std::string& name) const {
    for (const auto& f : functions)
        if (f.name == name) return &f;
    return nullptr;
}

bool MLMultiArrayConstraint::accepts(const Shape& s) const {
    switch (shapeConstraint.type) {
        case MLMultiArrayShapeConstraintType::unspecified: return shape.empty() || s == shape;
        case MLMultiArrayShapeConstraintType::enumerated:
            for (const auto& e : shapeConstraint.enumeratedShapes)
                if (e == s) return true;
            return false;
        case MLMultiArrayShapeConstraintType::range: {
            const auto& r = shapeConstraint.sizeRangeForDimension;
            if (r.size() != s.size()) return false;
            for (std::size_t i = 0; i < s.size(); ++i)
                if (!r[i].contains(s[i])) return false;
            return true;
        }
    }
    return false;
}

namespace {
const MLFeatureDescription* find(const std::vector<MLFeatureDescription>& list, const std::string& name) {
    for (const auto& f : list)
        if (f.name == name) return &f;
    return nullptr;
}
std::map<std::string, MLFeatureDescription> byName(const std::vector<MLFeatureDescription>& list) {
    std::map<std::string, MLFeatureDescription> m;
    for (const auto& f : list) m.emplace(f.name, f);
    return m;
}
}  // namespace

const MLFeatureDescription* MLModelDescription::input(const std::string& name) const { return find(inputs, name); }
const MLFeatureDescription* MLModelDescription::output(const std::string& name) const { return find(outputs, name); }
const MLFeatureDescription* MLModelDescription::state(const std::string& name) const { return find(states, name); }
std::map<std::string, MLFeatureDescription> MLModelDescription::inputDescriptionsByName() const { return byName(inputs); }
std::map<std::string, MLFeatureDescription> MLModelDescription::outputDescriptionsByName() const {
    return byName(outputs);
}
std::map<std::string, MLFeatureDescription> MLModelDescription::stateDescriptionsByName() const { return byName(states); }

}  // namespace zov::platform::coreml
