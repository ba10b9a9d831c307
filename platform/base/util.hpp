#pragma once
// Small helpers every subsystem uses.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zov {

// Random (version 4) UUID, upper-case canonical text.
std::string uuidString();

// Floating-point text in the form the host expects: shortest round trip,
// always a fraction or exponent ("1.0", "0.25", "1e-05", "1e+16").
std::string floatText(double value);
std::string floatText(float value);

// Byte counts for people: "512 bytes", "1.5 KB", "12.3 MB", "2.0 GB" (powers of 1000).
std::string byteCountText(std::uint64_t bytes);

// Writes `data` to a temporary sibling and renames it over `path`; never leaves
// a half-written file. Creates missing parent folders. Throws zov::Error.
void atomicWriteFile(const std::filesystem::path& path, std::string_view data);

// Reads a whole file; throws zov::Error when it cannot.
std::string readFile(const std::filesystem::path& path);

// Environment reads. Empty values count as set (callers decide).
std::optional<std::string> envString(const char* name);
// Whole-string integer/double parse; garbage or out of range gives nullopt.
std::optional<std::int64_t> envInt(const char* name);
std::optional<double> envDouble(const char* name);
std::optional<std::int64_t> parseInt(std::string_view text);
std::optional<double> parseDouble(std::string_view text);

// The user's home folder ($HOME, else the password database).
std::filesystem::path homeDirectory();

// Lower-case hex SHA-256 / SHA-1 of bytes.
std::string sha256Hex(std::string_view data);
std::string sha1Hex(std::string_view data);

// Base64 (standard alphabet, padded).
std::string base64Encode(std::string_view data);
std::optional<std::string> base64Decode(std::string_view text);

// Joins a relative, outside-supplied path under `root`; rejects absolute paths,
// ".." components and empty names. Returns nullopt when unsafe.
std::optional<std::filesystem::path> safeJoin(const std::filesystem::path& root, std::string_view relative);

// Ignore SIGPIPE for the whole process (every program calls this first).
void ignoreSigpipe();

}  // namespace zov
