// Writing and reading the tag syntax that links classify and verbalize.
#pragma once

#include <string>

#include "builder.hpp"
#include "../tag_keys.hpp"

namespace zov::textnorm::grammars {

// Classify side: `key"value" ` and `key{...}`, each key in its short
// spelling (the parser reads the full syntax, `key: "value" ` and
// `key { ... } `, as well).
inline std::string fieldOpen(const std::string& key) { return std::string(briefTagKey(key)) + "\""; }
inline constexpr const char* kFieldClose = "\" ";
inline std::string blockOpen(const std::string& key) { return std::string(briefTagKey(key)) + "{"; }
inline constexpr const char* kBlockClose = "}";
// A field of a fixed value, as text.
inline std::string fieldText(const std::string& key, const std::string& value) { return fieldOpen(key) + value + kFieldClose; }
inline F field(const std::string& key, F value) { return C({ins(fieldOpen(key)), std::move(value), ins(kFieldClose)}); }
inline F block(const std::string& key, F inner) { return C({ins(blockOpen(key)), std::move(inner), ins(kBlockClose)}); }
inline F preserveOrder() { return ins(std::string(briefTagKey("preserve_order")) + " "); }
inline F token(F body) { return block("tokens", std::move(body)); }

// Verbalize side: the serialised token, with any run of spaces between its
// pieces (the serialisation puts one or two).
inline F spaces() { return star(del(" ")); }
inline F vfield(const std::string& key, F value) {
    return C({del(key), spaces(), del(":"), spaces(), del("\""), std::move(value), del("\""), spaces()});
}
inline F vblock(const std::string& key, F inner) {
    return C({del(key), spaces(), del("{"), spaces(), std::move(inner), spaces(), del("}"), spaces()});
}
inline F vflag() { return C({del("preserve_order"), spaces(), del(":"), spaces(), del("true"), spaces()}); }
// A value's text, copied; quotes only where the value may hold them.
inline F copyText() { return plus(byteIf([](int b) { return b != '"'; })); }
inline F copyAny() { return plus(byteIf([](int) { return true; })); }

}  // namespace zov::textnorm::grammars
