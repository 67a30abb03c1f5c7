#pragma once

#include <string>

namespace test_support {

// A fresh folder under $TMPDIR (or /tmp) for one test, removed with everything
// in it (links removed, never followed) when the object goes. Its path is
// canonical, so that paths built on it contain no link (/tmp may be one).
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace test_support
