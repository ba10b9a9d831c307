#pragma once
// Runs small numpy/scipy scripts as independent references. Inputs and
// outputs travel as raw native doubles; tests skip when scipy is absent.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/speech/audio/fixtures.hpp"

namespace zov::test {

// The first python3 that imports numpy and `module`; empty when none does.
inline std::string pythonWith(const char* module) {
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
        const std::string check = std::string(candidate) + " -c 'import numpy, " + module + "' >/dev/null 2>&1";
        if (std::system(check.c_str()) == 0) return candidate;
    }
    return {};
}

inline bool havePythonModule(const char* module) { return !pythonWith(module).empty(); }

inline void writeDoubles(const std::filesystem::path& path, const std::vector<double>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 8));
}

inline std::vector<double> readDoubles(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> out(bytes.size() / 8);
    std::memcpy(out.data(), bytes.data(), out.size() * 8);
    return out;
}

// Runs `script` with argv[1] = input file and argv[2] = output file.
inline std::vector<double> runReference(const std::string& script, const std::vector<double>& input) {
    TempDir dir;
    std::ofstream(dir / "ref.py") << script;
    writeDoubles(dir / "in.raw", input);
    std::string python = pythonWith("scipy");
    if (python.empty()) python = pythonWith("numpy");
    run(python + " " + q(dir / "ref.py") + " " + q(dir / "in.raw") + " " + q(dir / "out.raw"));
    return readDoubles(dir / "out.raw");
}

}  // namespace zov::test
