#pragma once

#include <map>
#include <string>
#include <vector>

namespace service_host_test {

// Stands in for the journal inside the sandbox: receives what programs send
// to /run/systemd/journal/socket, in the journal's native format.
class JournalCapture {
 public:
  using Entry = std::map<std::string, std::string>;

  JournalCapture();
  ~JournalCapture();
  JournalCapture(const JournalCapture&) = delete;
  JournalCapture& operator=(const JournalCapture&) = delete;

  // Every entry received so far. A sender's entries have all arrived once
  // its send returned, so after a process has ended this holds all of its.
  std::vector<Entry> entries();

 private:
  int socket_ = -1;
  std::vector<Entry> entries_;
};

}  // namespace service_host_test
