// Test helpers: a private folder per test, removed with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tamblet::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tamblet-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `text` as the whole file, making its folders; `mode` none keeps the default mode.
inline void write_file(const std::filesystem::path& path, std::string_view text,
                       std::filesystem::perms mode = std::filesystem::perms::none) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (mode != std::filesystem::perms::none) std::filesystem::permissions(path, mode);
}

}  // namespace tamblet::testing
