/*
 * Asks polkit whether this process may perform one action, over a system-bus connection that the
 * constructor opens and every check reuses. The pid, start time and uid that identify the process
 * are read once at construction, and a failed call, an unreadable answer and a refusal all end in
 * an exception.
 */
#include "bench/driver/direct_polkit_check.h"

#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/codesign/process_identity.h"

namespace bench {
namespace {

constexpr std::uint32_t kAllowUserInteraction = 1;

// sd-bus returns failures as negative errno values, hence the sign change for strerror.
void throwOnFailure(int result, const char* what) {
  if (result < 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(-result));
}

}  // namespace

DirectPolkitCheck::DirectPolkitCheck(std::string actionId)
    : actionId_(std::move(actionId)),
      pid_(static_cast<std::uint32_t>(::getpid())),
      startTime_(platform::codesign::processStartTime(::getpid()).value_or(0)),
      uid_(::getuid()) {
  throwOnFailure(sd_bus_open_system(&bus_), "connecting to the system bus");
}

DirectPolkitCheck::~DirectPolkitCheck() { sd_bus_flush_close_unref(bus_); }

void DirectPolkitCheck::check() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // The arguments follow the signature: 3 counts the entries of the subject's dictionary, and 0
  // makes the details dictionary empty, so no pairs follow it.
  const int called = sd_bus_call_method(
      bus_, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
      "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization", &error, &reply, "(sa{sv})sa{ss}us", "unix-process",
      3, "pid", "u", pid_, "start-time", "t", startTime_, "uid", "i", static_cast<std::int32_t>(uid_),
      actionId_.c_str(), 0, kAllowUserInteraction, "");
  // Copied now because sd_bus_error_free releases the message text.
  const std::string failure = called < 0 && error.message != nullptr ? error.message : "";
  sd_bus_error_free(&error);
  if (called < 0) {
    sd_bus_message_unref(reply);
    throw std::runtime_error("CheckAuthorization: " + (failure.empty() ? std::strerror(-called) : failure));
  }
  // sd-bus stores a D-Bus boolean through an int pointer, so these cannot be bool.
  int authorized = 0;
  int challenge = 0;
  int read = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
  if (read >= 0) read = sd_bus_message_read(reply, "bb", &authorized, &challenge);
  sd_bus_message_unref(reply);
  throwOnFailure(read, "reading polkit's answer");
  if (!authorized) throw std::runtime_error("polkit refused " + actionId_ + " to the benchmark");
}

}  // namespace bench
