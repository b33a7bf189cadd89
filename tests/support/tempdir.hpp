// SPDX-License-Identifier: MIT
// A fresh temporary directory, removed with everything in it at the end of its scope.
#pragma once

#include <string>

namespace vy::test
{

class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Whole-file helpers for fixtures.
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &data);

} // namespace vy::test
