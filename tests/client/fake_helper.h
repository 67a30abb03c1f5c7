#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace client_test {

struct FakeHelperMethods;

// What the fake answers.
struct FakeHelperScript {
  std::int64_t version = 6;
  std::vector<std::uint8_t> identity = std::vector<std::uint8_t>(32, 0xAB);
  // The answer to every changing call.
  std::optional<std::string> message;
  std::int32_t status = 0;
  // When set, every call is answered with this error name and message.
  std::optional<std::string> errorName;
  std::string errorMessage;
};

// One changing call as the fake helper received it.
struct ReceivedCall {
  std::string method;
  std::vector<std::uint8_t> request;
  std::vector<std::uint8_t> authorization;
  std::uint8_t clearNVRAM = 0;
};

// A stand-in for the helper on a Unix socket, for the tests of the client
// library and tool: one thread accepts connections and treats each as the
// behaviour says.
class FakeHelper {
 public:
  enum class Behaviour {
    // Closes each connection at once, before authentication: what the helper
    // does to a program that is not signed as its client.
    refuse,
    // Stops listening and closes the first connection before
    // authentication, its socket's file left in place: what a waiting
    // program sees when the helper cannot start and systemd stops the
    // socket (which removes the file only a moment later).
    stopSocket,
    // Takes each connection and never reads from it.
    hold,
    // Authenticates and answers every call as scripted below.
    answer,
    // Authenticates, then closes the connection when a call arrives.
    closeOnCall,
    // Authenticates, answers the version and identity, and records every
    // changing call without ever answering it: a dialog nobody answers.
    neverAnswerChanges,
  };


  using Script = FakeHelperScript;

  FakeHelper(const std::string& socketPath, Behaviour behaviour, Script script = {});
  ~FakeHelper();
  FakeHelper(const FakeHelper&) = delete;
  FakeHelper& operator=(const FakeHelper&) = delete;

  // Waits until count connections have been taken off the socket.
  void waitForConnections(std::size_t count);
  // Stops serving, then counts every connection that reached the socket,
  // including any still queued.
  std::size_t stopAndCountConnections();
  std::vector<ReceivedCall> calls();
  // Whether the peer of a served connection has closed it.
  bool peerLeft();

 private:
  friend struct FakeHelperMethods;

  void serve();
  void serveConnection(int connection);
  void record(ReceivedCall call);
  bool stopping();

  std::string socketPath_;
  Behaviour behaviour_;
  Script script_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::vector<int> held_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t accepted_ = 0;
  std::vector<ReceivedCall> calls_;
  bool closeRequested_ = false;
  bool peerLeft_ = false;
  std::thread thread_;
};

}  // namespace client_test
