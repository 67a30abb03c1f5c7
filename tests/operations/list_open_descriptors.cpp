// A stand-in for a system tool that reports which descriptors it was started
// with: their numbers, in ascending order and separated by blanks, on standard
// error, and then it fails (status 1), so that the tool runner hands the list
// back as the failure's message.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

int main() {
  DIR* descriptors = ::opendir("/proc/self/fd");
  if (descriptors == nullptr) {
    return 2;
  }
  std::vector<int> open;
  while (const dirent* entry = ::readdir(descriptors)) {
    const int descriptor = std::atoi(entry->d_name);
    if (entry->d_name[0] != '.' && descriptor != ::dirfd(descriptors)) {
      open.push_back(descriptor);
    }
  }
  ::closedir(descriptors);
  std::sort(open.begin(), open.end());
  std::string list;
  for (const int descriptor : open) {
    list += (list.empty() ? "" : " ") + std::to_string(descriptor);
  }
  (void)::write(STDERR_FILENO, list.data(), list.size());
  return 1;
}
