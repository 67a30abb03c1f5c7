#include "bench/support/process_memory.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace bench {

ProcessMemory readProcessMemory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) throw std::runtime_error("cannot read the memory of process " + std::to_string(pid));
  ProcessMemory memory;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    fields >> key >> value;
    if (key == "VmRSS:") memory.residentKiB = value;
    if (key == "RssAnon:") memory.anonymousKiB = value;
    if (key == "VmHWM:") memory.peakResidentKiB = value;
  }
  return memory;
}

}  // namespace bench
