// metadata.json: the description of a compiled bundle or package.
#include "platform/base/util.hpp"
#include "platform/coreml/model.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace zov::platform::coreml {

namespace {

using nlohmann::json;

[[noreturn]] void malformed(const std::string& origin, const std::string& what) {
    throw MLModelBundleError("malformed model description " + origin + ": " + what);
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

}  // namespace

MLBundleDescription parseBundleDescription(const std::string& jsonText, const std::string& origin) {
    json root;
    try {
        root = json::parse(jsonText);
    } catch (const std::exception& e) {
        malformed(origin, e.what());
    }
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
