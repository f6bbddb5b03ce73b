// Temporary folders and whole-file writes and reads for tests.
#pragma once

#include <filesystem>
#include <string>

namespace tingchao::support {

// A fresh private folder, removed with everything in it (read-only parts
// included) when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Replaces the file at `path` with `text` and gives it `mode`; missing
// parent folders are made.
void writeTextFile(const std::string& path, const std::string& text, unsigned mode = 0644);

// The bytes of the file at `path`; empty when it cannot be read.
std::string readTextFile(const std::string& path);

}  // namespace tingchao::support
