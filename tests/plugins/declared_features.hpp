#pragma once
// What a stand-in executor reads from its bundle's description, checked as
// the model loads: each feature it indexes is declared as a multi-array, and
// every shape the feature accepts has the rank the stand-in indexes and the
// extents it relies on. A description that does not fit is refused as the
// loader refuses one it cannot read (MLModelDescriptionError naming the
// bundle's metadata.json), never indexed past its end. What only a
// prediction reads is checked when it is read, so the package's own checks
// of a description, which run after the load, still speak first.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/coreml/executor.hpp"

namespace zov::testing::standin {

// An extent a stand-in relies on: exact, or any within a range.
struct Extent {
    std::int64_t lo = 0, hi = std::numeric_limits<std::int64_t>::max();
    constexpr Extent(std::int64_t exact) : lo(exact), hi(exact) {}  // NOLINT: an extent reads as a number
    constexpr Extent(std::int64_t low, std::int64_t high) : lo(low), hi(high) {}
    static constexpr Extent atLeast(std::int64_t n) { return {n, std::numeric_limits<std::int64_t>::max()}; }
    bool holds(std::int64_t v) const { return v >= lo && v <= hi; }
    std::string text() const {
        if (lo == hi) return std::to_string(lo);
        if (hi == std::numeric_limits<std::int64_t>::max()) return lo == 0 ? "*" : ">=" + std::to_string(lo);
        return std::to_string(lo) + ".." + std::to_string(hi);
    }
};
inline constexpr Extent kAny = Extent::atLeast(0);
using Extents = std::vector<Extent>;

// Any extents, `rank` of them.
inline Extents rank(std::size_t n) { return Extents(n, kAny); }

[[noreturn]] inline void refuseDescription(const platform::coreml::MLExecutorBundle& b, const std::string& what) {
    throw platform::coreml::MLModelDescriptionError("model description " + (b.folder / "metadata.json").string() + ": " +
                                                    what);
}

namespace detail {

using namespace platform::coreml;

inline std::string text(const Shape& s) {
    std::string out = "[";
    for (std::size_t i = 0; i < s.size(); ++i) out += (i ? ", " : "") + std::to_string(s[i]);
    return out + "]";
}
inline std::string text(const Extents& e) {
    std::string out = "[";
    for (std::size_t i = 0; i < e.size(); ++i) out += (i ? ", " : "") + e[i].text();
    return out + "]";
}
inline bool fits(const Shape& s, const Extents& e) {
    if (s.size() != e.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!e[i].holds(s[i])) return false;
    return true;
}
inline bool fits(const std::vector<MLSizeRange>& ranges, const Extents& e) {
    if (ranges.size() != e.size()) return false;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto upper = ranges[i].upperBound < 0 ? std::numeric_limits<std::int64_t>::max() : ranges[i].upperBound;
        if (ranges[i].lowerBound < e[i].lo || upper > e[i].hi) return false;
    }
    return true;
}

// Every shape `c` lets a caller hand in fits `e`. No declared shape and no
// constraint lets in any shape at all.
inline bool acceptsOnly(const MLMultiArrayConstraint& c, const Extents& e) {
    const bool declared = !c.shape.empty() || e.empty();
    switch (c.shapeConstraint.type) {
        case MLMultiArrayShapeConstraintType::unspecified: return declared && fits(c.shape, e);
        case MLMultiArrayShapeConstraintType::enumerated:
            for (const auto& s : c.shapeConstraint.enumeratedShapes)
                if (!fits(s, e)) return false;
            return c.shape.empty() || fits(c.shape, e);
        case MLMultiArrayShapeConstraintType::range:
            return fits(c.shapeConstraint.sizeRangeForDimension, e) && (c.shape.empty() || fits(c.shape, e));
    }
    return false;
}

// The shape a stand-in indexes for an input `c` that acceptsOnly passed: the
// declared one; with none beside a constraint, one every input the
// constraint lets in is no smaller than (the ranges' lower bounds; the
// enumerated shape of fewest values, the first among equals), so it is
// also a shape the description could have declared. None when the
// constraint names no shape.
inline std::optional<Shape> indexedShape(const MLMultiArrayConstraint& c) {
    if (!c.shape.empty()) return c.shape;
    switch (c.shapeConstraint.type) {
        case MLMultiArrayShapeConstraintType::unspecified: return c.shape;
        case MLMultiArrayShapeConstraintType::enumerated: {
            const auto values = [](const Shape& s) {
                std::int64_t n = 1;
                for (const auto d : s)
                    if (__builtin_mul_overflow(n, d, &n)) return std::numeric_limits<std::int64_t>::max();
                return n;
            };
            const Shape* least = nullptr;
            for (const auto& s : c.shapeConstraint.enumeratedShapes)
                if (!least || values(s) < values(*least)) least = &s;
            if (!least) return std::nullopt;
            return *least;
        }
        case MLMultiArrayShapeConstraintType::range: {
            Shape lower;
            for (const auto& r : c.shapeConstraint.sizeRangeForDimension) lower.push_back(r.lowerBound);
            return lower;
        }
    }
    return std::nullopt;
}

// What `c` declares, for a refusal: its shape, else its constraint.
inline std::string declared(const MLMultiArrayConstraint& c) {
    if (!c.shape.empty()) return text(c.shape);
    switch (c.shapeConstraint.type) {
        case MLMultiArrayShapeConstraintType::unspecified: break;
        case MLMultiArrayShapeConstraintType::enumerated: {
            std::string out = "shapes ";
            for (std::size_t i = 0; i < c.shapeConstraint.enumeratedShapes.size(); ++i)
                out += (i ? ", " : "") + text(c.shapeConstraint.enumeratedShapes[i]);
            return out;
        }
        case MLMultiArrayShapeConstraintType::range: {
            Extents ranges;
            for (const auto& r : c.shapeConstraint.sizeRangeForDimension)
                ranges.emplace_back(r.lowerBound, r.upperBound < 0 ? std::numeric_limits<std::int64_t>::max() : r.upperBound);
            return "ranges " + text(ranges);
        }
    }
    return text(c.shape);
}

inline const MLMultiArrayConstraint& array(const MLExecutorBundle& b, const MLFeatureDescription* f, const char* side,
                                           const std::string& name) {
    const std::string what = std::string(side) + " \"" + name + "\"";
    if (!f) refuseDescription(b, "declares no " + what);
    if (f->type != MLFeatureType::multiArray || !f->multiArrayConstraint)
        refuseDescription(b, what + " is not a multi-array");
    return *f->multiArrayConstraint;
}

}  // namespace detail

// The shape of input `name` a stand-in indexes (detail::indexedShape), which
// must take only shapes of `e` (and be of `type` when the stand-in reads its
// values in place).
inline platform::coreml::Shape input(const platform::coreml::MLExecutorBundle& b, const std::string& name,
                                     const Extents& e,
                                     std::optional<platform::coreml::MLMultiArrayDataType> type = std::nullopt) {
    const auto& c = detail::array(b, b.description.input(name), "input", name);
    const auto shape = detail::indexedShape(c);
    if (!detail::acceptsOnly(c, e) || !shape)
        refuseDescription(b, "input \"" + name + "\" must take shapes " + detail::text(e) + " only (declares " +
                                 detail::declared(c) + ")");
    if (type && c.dataType != *type)
        refuseDescription(b, "input \"" + name + "\" must be of " + platform::coreml::dataTypeName(*type));
    return *shape;
}
// Input `name` as a multi-array of any shape (read by linear index only).
inline void arrayInput(const platform::coreml::MLExecutorBundle& b, const std::string& name) {
    detail::array(b, b.description.input(name), "input", name);
}

// The declared shape of output `name`, of extents `e`.
inline const platform::coreml::Shape& output(const platform::coreml::MLExecutorBundle& b, const std::string& name,
                                             const Extents& e) {
    const auto& c = detail::array(b, b.description.output(name), "output", name);
    if (!detail::fits(c.shape, e))
        refuseDescription(b, "output \"" + name + "\" must be of shape " + detail::text(e) + " (declares " +
                                 detail::text(c.shape) + ")");
    return c.shape;
}
// Output `name` as a multi-array of any shape.
inline const platform::coreml::Shape& arrayOutput(const platform::coreml::MLExecutorBundle& b, const std::string& name) {
    return detail::array(b, b.description.output(name), "output", name).shape;
}
// The same for an output the stand-in makes when declared; null when not.
inline const platform::coreml::Shape* optionalOutput(const platform::coreml::MLExecutorBundle& b, const std::string& name,
                                                     const Extents& e) {
    return b.description.output(name) ? &output(b, name, e) : nullptr;
}

// The buffer shape of state `name`, of extents `e` and of `type` (the stand-in reads it in place).
inline const platform::coreml::Shape& state(const platform::coreml::MLExecutorBundle& b, const std::string& name,
                                            const Extents& e, platform::coreml::MLMultiArrayDataType type) {
    const auto* f = b.description.state(name);
    if (!f || !f->stateConstraint) refuseDescription(b, "declares no state \"" + name + "\"");
    if (!detail::fits(f->stateConstraint->bufferShape, e) || f->stateConstraint->dataType != type)
        refuseDescription(b, "state \"" + name + "\" must be " + platform::coreml::dataTypeName(type) + " " +
                                 detail::text(e) + " (declares " + detail::text(f->stateConstraint->bufferShape) + ")");
    return f->stateConstraint->bufferShape;
}

// Extent `axis` of a declared output the stand-in sizes its own outputs
// from, at least `least`; `fallback` when the output is undeclared, not a
// multi-array (a test may declare one it drops so) or of fewer dimensions.
inline std::int64_t declaredExtent(const platform::coreml::MLExecutorBundle& b, const std::string& name, std::size_t axis,
                                   std::int64_t fallback, std::int64_t least = 1) {
    const auto* o = b.description.output(name);
    if (!o || !o->multiArrayConstraint || o->multiArrayConstraint->shape.size() <= axis) return fallback;
    const std::int64_t v = o->multiArrayConstraint->shape[axis];
    if (v < least)
        refuseDescription(b, "output \"" + name + "\" declares " + std::to_string(v) + " where at least " +
                                 std::to_string(least) + " are read");
    return v;
}

// `factory` for a bundle `check` has passed (a check refuses by throwing).
inline platform::coreml::MLExecutorFactory checkedFirst(std::function<void(const platform::coreml::MLExecutorBundle&)> check,
                                                        platform::coreml::MLExecutorFactory factory) {
    return [check = std::move(check), factory = std::move(factory)](const platform::coreml::MLExecutorBundle& b) {
        check(b);
        return factory(b);
    };
}

}  // namespace zov::testing::standin
