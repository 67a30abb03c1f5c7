#pragma once

#include <string>
#include <vector>

namespace bench {

// The client side of the same-work floors (bench/floors): a connection to a
// floor's socket that moves the bytes the helper's client library moves, in
// the same round trips: the authentication, then D-Bus-framed calls of the
// helper's sizes, each answered by a framed reply.
class FramedFloorConnection {
 public:
  // Connects (which starts the floor) and authenticates.
  explicit FramedFloorConnection(const std::string& socketPath);
  ~FramedFloorConnection();
  FramedFloorConnection(const FramedFloorConnection&) = delete;
  FramedFloorConnection& operator=(const FramedFloorConnection&) = delete;

  // A GetVersion call and its reply.
  void getVersion();
  // An ApplyDisplayOverrides call carrying `request` and its reply.
  void applyDisplayOverrides(const std::string& request);

 private:
  void callAndWaitForReply(const std::vector<unsigned char>& call);

  int socket_ = -1;
  std::vector<unsigned char> getVersionCall_;
};

}  // namespace bench
