// Writing and reading the tag syntax that links classify and verbalize.
#pragma once

#include <string>

#include "builder.hpp"

namespace zov::textnorm::grammars {

// Classify side: `key: "value" ` and `key { ... } `.
inline F field(const std::string& key, F value) {
    return C({ins(key + ": \""), std::move(value), ins("\" ")});
}
inline F block(const std::string& key, F inner) { return C({ins(key + " { "), std::move(inner), ins("} ")}); }
inline F preserveOrder() { return ins("preserve_order: true "); }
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
