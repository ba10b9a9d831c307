#include "cues.hpp"

#include <map>
#include <utility>

namespace zov::textnorm::grammars {

namespace {

using Kinds = std::map<std::string, std::vector<std::string>>;

// One table a language; each kind a short list of words.
const std::map<std::string, Kinds>& tables() {
    static const std::map<std::string, Kinds> t{
        {"de", {}},
        {"en", {}},
        {"es", {}},
        {"fr", {}},
        {"hi", {}},
        {"ja", {}},
        {"zh", {}},
    };
    return t;
}

}  // namespace

const std::vector<std::string>& cueWords(const std::string& code, const std::string& kind) {
    static const std::vector<std::string> none;
    auto lang = tables().find(code);
    if (lang == tables().end()) return none;
    auto words = lang->second.find(kind);
    return words == lang->second.end() ? none : words->second;
}

}  // namespace zov::textnorm::grammars
