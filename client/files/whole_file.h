#pragma once
// A file read whole, as bytes.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace client {

// The whole file, or none when it cannot be read.
inline std::optional<std::string> ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace client
