/*
 * Loads PEM certificates from one file or from the .pem files of a folder, but only while the
 * ownership and mode checks hold. Each object is opened first, then examined and read through that
 * descriptor, so a path swapped in between cannot change what was judged. A broken rule travels as
 * Distrusted up to readAnchorFiles, which turns it into a reason without certificates; read and
 * parse errors pass through as exceptions.
 */
#include "platform/codesign/anchor_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "protocol/platform_error.h"
#include "platform/codesign/file_reading.h"
#include "platform/codesign/pem_certificates.h"
#include "helper/file_descriptor.h"

namespace platform::codesign {
namespace {

// A broken ownership rule, raised and caught inside this file only.
struct Distrusted {
  std::string reason;
};

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Opens without following a final symbolic link and without blocking on a
// FIFO, so the checks below judge exactly what is read.
helper::FileDescriptor openNoFollow(int folder, const std::string& name, const std::string& shownPath) {
  helper::FileDescriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.isOpen()) return fd;
  // O_NOFOLLOW makes the kernel report a final link as ELOOP. That counts as a broken rule, while
  // other errno values are plain read failures.
  if (errno == ELOOP) throw Distrusted{quoted(shownPath) + " is a symbolic link"};
  throw protocol::PlatformError::fromErrno("Cannot open " + quoted(shownPath), errno);
}

struct stat statusOf(int fd, const std::string& shownPath) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw protocol::PlatformError::fromErrno("Cannot examine " + quoted(shownPath), errno);
  return status;
}

void requireRootOnly(const struct stat& status, const std::string& shownPath) {
  if (status.st_uid != 0) throw Distrusted{quoted(shownPath) + " is not owned by root"};
  // Mode 0644 has neither bit (0644 & 0022 is 0) and passes, while 0664 leaves 0020 and is
  // refused.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw Distrusted{quoted(shownPath) + " is writable by group or others"};
  }
}

std::vector<X509Ptr> readAnchorFile(const helper::FileDescriptor& file, const struct stat& status,
                                    const std::string& shownPath) {
  // The type check comes before the read because the non-blocking open also lets FIFOs and devices
  // through.
  if (!S_ISREG(status.st_mode)) throw Distrusted{quoted(shownPath) + " is not a regular file"};
  requireRootOnly(status, shownPath);
  protocol::Bytes pem;
  readToEndInChunks(file.get(), [&](protocol::ByteView chunk) { pem.insert(pem.end(), chunk.begin(), chunk.end()); });
  return readPemCertificates(pem, shownPath);
}

bool namesAnAnchor(const std::string& name) {
  constexpr std::string_view kSuffix = ".pem";
  // The strict comparison refuses a file called just ".pem": its 4 characters are not more than
  // the suffix's 4, whereas "a.pem" has 5.
  return name.size() > kSuffix.size() && name.ends_with(kSuffix);
}

// The anchor names in the folder, sorted so that a fault is reported the same way every time.
std::vector<std::string> anchorNamesIn(const helper::FileDescriptor& folder, const std::string& shownPath) {
  // Reopening "." gives the listing a descriptor of its own for closedir to close; folder stays
  // open for the openat calls on each name.
  helper::FileDescriptor listing(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::unique_ptr<DIR, int (*)(DIR*)> entries(listing.isOpen() ? ::fdopendir(listing.get()) : nullptr, &::closedir);
  if (!entries) throw protocol::PlatformError::fromErrno("Cannot list " + quoted(shownPath), errno);
  // The directory stream owns the descriptor once fdopendir succeeds, so letting go of it here
  // prevents a second close. On failure the line above throws first and listing still closes it.
  listing.release();
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(entries.get())) {
    if (namesAnAnchor(entry->d_name)) names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<X509Ptr> readAnchorFolder(const helper::FileDescriptor& folder, const std::string& path) {
  std::vector<X509Ptr> certificates;
  for (const std::string& name : anchorNamesIn(folder, path)) {
    const std::string shownPath = path + "/" + name;
    // Opening relative to the folder's descriptor keeps to the very folder that was checked, even
    // if its path is renamed meanwhile.
    const helper::FileDescriptor file = openNoFollow(folder.get(), name, shownPath);
    for (X509Ptr& certificate : readAnchorFile(file, statusOf(file.get(), shownPath), shownPath)) {
      certificates.push_back(std::move(certificate));
    }
  }
  return certificates;
}

std::vector<X509Ptr> readAnchorPath(const std::string& path) {
  const helper::FileDescriptor opened = openNoFollow(AT_FDCWD, path, path);
  const struct stat status = statusOf(opened.get(), path);
  if (!S_ISDIR(status.st_mode)) return readAnchorFile(opened, status, path);
  requireRootOnly(status, path);
  return readAnchorFolder(opened, path);
}

}  // namespace

AnchorFiles readAnchorFiles(const std::string& path) {
  try {
    return AnchorFiles{readAnchorPath(path), std::nullopt};
  } catch (const Distrusted& distrusted) {
    // One bad file also discards the certificates already gathered from the others, because the
    // exception leaves readAnchorPath before it returns them.
    return AnchorFiles{{}, "the anchors in " + quoted(path) + " are not trusted: " + distrusted.reason +
                               " (anchors must be owned by root, writable only by root and not symbolic links)"};
  }
}

}  // namespace platform::codesign
