#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "platform/ipc/admitted_peer.h"
#include "platform/ipc/inbound_stream.h"
#include "helper/file_descriptor.h"

namespace platform::ipc {

// Carries what the peer sends from its socket to the bus's input, byte for
// byte, but only bytes that the kernel reports as sent by the admitted
// process, and only while the stream stays within what InboundStream allows.
// The bus library reads a socket pair whose other end only this relay
// writes, so it never sees a byte from anyone else.
class SenderCheckedRelay {
 public:
  enum class State {
    open,        // more may come
    peerClosed,  // the peer closed its side; the bus input is ended too
    refused,     // a sender other than the admitted process, or bytes the stream refuses
  };

  SenderCheckedRelay(int peerSocket, AdmittedPeer& peer, InboundStream stream);

  // The end the bus reads; the caller takes ownership once.
  helper::FileDescriptor takeBusInput();

  // Whether the next poll should wait for peer input, or for room in the bus input.
  bool wantsPeerInput() const { return state_ == State::open && pending_.empty(); }
  bool hasPending() const { return !pending_.empty(); }
  int relayFd() const { return relayInput_.get(); }

  // Moves what can be moved without blocking: reads from the peer (one chunk)
  // only when a poll said the peer's socket is readable and the last chunk
  // has been passed on. Throws protocol::PlatformError when writing to the bus
  // input fails.
  State pump(bool peerReadable);
  State state() const { return state_; }

 private:
  void receiveFromPeer();
  void flushPending();

  const int peerSocket_;
  AdmittedPeer& peer_;
  InboundStream stream_;
  helper::FileDescriptor relayInput_;
  helper::FileDescriptor busInput_;
  // Allocated once and never zeroed: a receive writes the bytes it reports.
  std::unique_ptr<std::byte[]> chunk_;
  std::span<std::byte> pending_;  // received into chunk_, not yet passed to the bus
  std::size_t pendingOffset_ = 0;
  State state_ = State::open;
};

}  // namespace platform::ipc
