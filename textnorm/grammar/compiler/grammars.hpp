// The classify, verbalize and post-process grammars of each language.
#pragma once

#include <map>
#include <string>

#include "builder.hpp"

namespace zov::textnorm::grammars {

// Member name ("en_classify.fst", ...) to transducer, for one language code.
// With `report`, also says there what each rule and word list holds (one
// line each, starting with the code).
std::map<std::string, F> buildLanguage(const std::string& code, std::string* report = nullptr);

}  // namespace zov::textnorm::grammars
