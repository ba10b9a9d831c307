#pragma once
// Rewrites American phoneme text of the model's alphabet into its British form.
#include <string>
#include <string_view>

namespace zov::speech::MisakiBritishFallback {

std::string fromAmerican(std::string_view phonemes);

}  // namespace zov::speech::MisakiBritishFallback
