#pragma once
// Temporary folders that tests make and always remove: one per object, and a
// home folder shared by a whole test process, removed when the process ends.
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace zov::test_support {

class TempFolder {
public:
    // A new folder "<stem>-XXXXXX" in `parent`, by default the temporary
    // folder (TMPDIR).
    explicit TempFolder(std::string_view stem = "zov-test",
                        const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / (std::string(stem) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::filesystem::filesystem_error("cannot make a temporary folder", pattern,
                                                    std::error_code(errno, std::generic_category()));
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes a file (parent folders made as needed); its path.
    std::filesystem::path write(const std::string& name, std::string_view content) const {
        const auto p = path_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    std::filesystem::path path_;
};

// Points HOME at a fresh folder for the rest of this process (once; later
// calls answer the same folder). Called while the test program starts, the
// folder outlives every object made later and is removed at exit.
inline const std::filesystem::path& processHome(std::string_view stem = "zov-home") {
    static const TempFolder home(stem);
    static const bool pointed = ::setenv("HOME", home.path().c_str(), 1) == 0;
    (void)pointed;
    return home.path();
}

// The espeak-ng command for a shell. espeak-ng opens a sound client even when
// it only writes phonemes or a file, and a client with no server named makes a
// runtime folder in the temporary folder for every new home folder; pointed at
// a server that is not there, it makes nothing.
inline std::string espeakNg() { return "PULSE_SERVER=unix:/nonexistent/zov-tests/native espeak-ng"; }

}  // namespace zov::test_support
