/*
 * Each connection is counted as open before it is activated, and its invalidation handler later
 * takes that count back through a weak reference to the delegate.
 */
#include "helper/privileged_helper_listener_delegate.h"

#include <utility>

namespace helper {

// Owned by one connection's invalidation handler; holds the delegate weakly.
struct PrivilegedHelperListenerDelegate::ConnectionHandlerState {
  std::weak_ptr<PrivilegedHelperListenerDelegate> delegate;
};

PrivilegedHelperListenerDelegate::PrivilegedHelperListenerDelegate(std::shared_ptr<PrivilegedHelperLifetime> lifetime,
                                                                   std::shared_ptr<PrivilegedHelperProtocol> service)
    : lifetime_(std::move(lifetime)), service_(std::move(service)) {}

bool PrivilegedHelperListenerDelegate::shouldAcceptNewConnection(IncomingConnection& connection) {
  // Counting comes first and activation last, so that an invalidation cannot lower the count
  // before it was raised.
  lifetime_->connectionOpened();
  auto state = std::make_shared<const ConnectionHandlerState>(ConnectionHandlerState{weak_from_this()});
  connection.setInvalidationHandler([state = std::move(state)] { connectionClosed(*state); });
  connection.setExportedObject(service_);
  connection.activate();
  return true;
}

void PrivilegedHelperListenerDelegate::connectionClosed(const ConnectionHandlerState& state) {
  // The locked pointer keeps the delegate, and with it lifetime_, alive through the call below.
  const auto delegate = state.delegate.lock();
  if (!delegate) {
    return;
  }
  delegate->lifetime_->connectionClosed();
}

}  // namespace helper
