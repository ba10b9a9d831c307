#pragma once
// Scratch folders and files made by the synthesis front-end tests.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/temp_folder.hpp"

namespace zov::test {

using ScratchFolder = test_support::TempFolder;

}  // namespace zov::test
