/*
 * Reads a process's memory figures from two files under /proc, each parsed into a map from which
 * the wanted fields are picked. The files are read one after the other, so their figures are not
 * from the same instant.
 */
#include "bench/support/process_memory.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace bench {
namespace {

// The "Key: value kB" lines of a /proc file.
std::map<std::string, long> readKibibyteFields(pid_t pid, const std::string& file) {
  std::ifstream input("/proc/" + std::to_string(pid) + "/" + file);
  if (!input) throw std::runtime_error("cannot read the memory of process " + std::to_string(pid));
  std::map<std::string, long> fields;
  std::string line;
  while (std::getline(input, line)) {
    std::istringstream words(line);
    std::string key;
    long value = 0;
    // The key keeps its colon, as in "VmRSS:". Lines whose second word is not a number, such as
    // the process name, are passed over.
    if (words >> key >> value) fields[key] = value;
  }
  return fields;
}

}  // namespace

ProcessMemory readProcessMemory(pid_t pid) {
  std::map<std::string, long> status = readKibibyteFields(pid, "status");
  std::map<std::string, long> rollup = readKibibyteFields(pid, "smaps_rollup");
  ProcessMemory memory;
  // A field that the file lacks reads as 0, because the map's operator[] inserts a zero.
  memory.residentKiB = status["VmRSS:"];
  memory.peakResidentKiB = status["VmHWM:"];
  memory.proportionalKiB = rollup["Pss:"];
  memory.uniqueKiB = rollup["Private_Clean:"] + rollup["Private_Dirty:"];
  return memory;
}

}  // namespace bench
