#pragma once

#include <string>

namespace helper::testing {

// A fresh folder under $TMPDIR (or /tmp) for one test, removed with everything
// in it (links removed, never followed) when the object goes.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes an executable shell script with the given body.
void writeScript(const std::string& path, const std::string& body);

}  // namespace helper::testing
