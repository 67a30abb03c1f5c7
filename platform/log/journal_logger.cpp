/*
 * Sends each line to the journal as four NAME=value fields. The two that never change are built
 * once by the constructor; info adds the message and its priority.
 */
#include "platform/log/journal_logger.h"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <utility>

namespace platform::log {
namespace {

// The iovec borrows the string's bytes, so the string must outlive the send; iov_base is not
// const, hence the cast.
iovec fieldOf(const std::string& field) { return iovec{const_cast<char*>(field.data()), field.size()}; }

}  // namespace

JournalLogger::JournalLogger(std::string subsystem, std::string category)
    : identifierField_("SYSLOG_IDENTIFIER=" + std::move(subsystem)),
      categoryField_("CATEGORY=" + std::move(category)) {}

void JournalLogger::info(std::string_view message) {
  const std::string messageField = "MESSAGE=" + std::string(message);
  const std::string priorityField = "PRIORITY=" + std::to_string(LOG_INFO);
  const iovec fields[] = {fieldOf(messageField), fieldOf(priorityField), fieldOf(identifierField_),
                          fieldOf(categoryField_)};
  // The result is ignored on purpose: without a journal there is no one to tell.
  (void)sd_journal_sendv(fields, static_cast<int>(std::size(fields)));
}

}  // namespace platform::log
