// The classify, verbalize and post-process grammars of each language.
#pragma once

#include <map>
#include <string>

#include "builder.hpp"

namespace zov::textnorm::grammars {

// Member name ("en_classify.fst", ...) to transducer, for one language code.
std::map<std::string, F> buildLanguage(const std::string& code);

}  // namespace zov::textnorm::grammars
