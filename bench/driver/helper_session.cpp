/*
 * Keeps the activator's reports in step with one client connection: the start is read after the
 * first reply, the exit after the client is destroyed.
 */
#include "bench/driver/helper_session.h"

namespace bench {

HelperSession::HelperSession(ActivatedService& service)
    : service_(service), client_(privileged_helper::Client::connectToSocket(service.socketPath())) {
  client_->getVersion();
  helperPid_ = service_.nextStart();
}

void HelperSession::end() {
  client_.reset();
  service_.nextExit();
}

}  // namespace bench
