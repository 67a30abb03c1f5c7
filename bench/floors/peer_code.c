/*
 * Decides from an open /proc/PID folder whether a process executes only its own executable, kernel
 * code and files under root's control. The owner of the status file is tested first, then the
 * tracer of each thread, then the executable lines of maps, and the first failure ends the check
 * with 0. The process's own entries are opened relative to the folder's descriptor, so that a
 * reused process ID cannot lead the checks to another process.
 */
#define _GNU_SOURCE
#include "bench/floors/peer_code.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

enum { kLineSize = 4096 };

static int isUntraced(int processFolder, const char* thread) {
  char path[kLineSize], line[kLineSize];
  snprintf(path, sizeof path, "task/%s/status", thread);
  const int fd = openat(processFolder, path, O_RDONLY | O_CLOEXEC);
  FILE* status = fd >= 0 ? fdopen(fd, "re") : NULL;
  /* Stays 0 when the status file cannot be opened or has no TracerPid line, so an unreadable
     thread counts as traced. */
  int untraced = 0;
  while (status != NULL && fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, "TracerPid:", 10) == 0) untraced = strtol(line + 10, NULL, 10) == 0;
  }
  if (status != NULL) fclose(status);
  return untraced;
}

static int noThreadIsTraced(int processFolder) {
  const int tasks = openat(processFolder, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* threads = tasks >= 0 ? fdopendir(tasks) : NULL;
  if (threads == NULL) return 0;
  int untraced = 1;
  for (struct dirent* entry; untraced && (entry = readdir(threads)) != NULL;) {
    if (entry->d_name[0] != '.') untraced = isUntraced(processFolder, entry->d_name);
  }
  closedir(threads);
  return untraced;
}

static int onlyRootWrites(const struct stat* status) {
  return status->st_uid == 0 && (status->st_mode & 022) == 0;
}

static int isRootsProtectedFile(char* path, dev_t device, ino_t inode) {
  struct stat status;
  /* Cuts the path in place to test each folder above the file: /usr/lib/a.so is tested as /, /usr
     and /usr/lib. At the first slash the cut falls one character later, since the root would
     otherwise become an empty string. lstat does not follow links, so a linked folder fails the
     directory test. */
  for (char* slash = path; slash != NULL; slash = strchr(slash + 1, '/')) {
    const char kept = slash[slash == path ? 1 : 0];
    slash[slash == path ? 1 : 0] = '\0';
    const int protectedFolder = lstat(path, &status) == 0 && S_ISDIR(status.st_mode) &&
                                (onlyRootWrites(&status) || (status.st_uid == 0 && (status.st_mode & S_ISVTX)));
    slash[slash == path ? 1 : 0] = kept;
    if (!protectedFolder) return 0;
  }
  /* maps and stat report the device or the inode of a stacked file system differently, never both. */
  return lstat(path, &status) == 0 && S_ISREG(status.st_mode) && onlyRootWrites(&status) &&
         (status.st_dev == device || status.st_ino == inode);
}

/* The kernel adds " (deleted)" to the path of an unlinked file, and a file now at that path need
   not be the mapped one. The empty path of an anonymous mapping is refused too, which matters when
   the exe link could not be read and executablePath is also empty. */
static int isCurrentPath(const char* path) {
  const size_t length = strlen(path), suffix = strlen(" (deleted)");
  return length > 0 && (length < suffix || strcmp(path + length - suffix, " (deleted)") != 0);
}

static int mapsOnlySignedCode(int processFolder, const struct stat* executable) {
  char executablePath[kLineSize] = "";
  const ssize_t linked = readlinkat(processFolder, "exe", executablePath, sizeof executablePath - 1);
  if (linked > 0) executablePath[linked] = '\0';
  const int fd = openat(processFolder, "maps", O_RDONLY | O_CLOEXEC);
  FILE* maps = fd >= 0 ? fdopen(fd, "re") : NULL;
  if (maps == NULL) return 0;
  char line[kLineSize];
  int signedOnly = 1;
  while (signedOnly && fgets(line, sizeof line, maps) != NULL) {
    char permissions[5] = "";
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    int pathStart = 0;
    line[strcspn(line, "\n")] = '\0';
    /* The four counted conversions are permissions, major, minor and inode; the starred ones and
       %n do not add to the result. */
    if (sscanf(line, "%*x-%*x %4s %*x %x:%x %lu %n", permissions, &major, &minor, &inode, &pathStart) < 4) {
      signedOnly = 0;
    } else if (permissions[2] == 'x') {
      char* path = line + pathStart;
      const dev_t device = makedev(major, minor);
      /* The executable is accepted by device and inode or, where these differ from stat's, by its
         path. Memory files need the /memfd: test because their names also begin with a slash. */
      signedOnly = strcmp(path, "[vdso]") == 0 || strcmp(path, "[vsyscall]") == 0 ||
                   (device == executable->st_dev && inode == executable->st_ino) ||
                   (isCurrentPath(path) && strcmp(path, executablePath) == 0) ||
                   (path[0] == '/' && isCurrentPath(path) && strncmp(path, "/memfd:", 7) != 0 &&
                    isRootsProtectedFile(path, device, inode));
    }
  }
  fclose(maps);
  return signedOnly;
}

int runsOnlySignedCode(int processFolder, int executable) {
  struct stat status, executableStatus;
  /* The kernel gives the status file of a non-dumpable process to root, which is what the owner
     test looks for. */
  return fstatat(processFolder, "status", &status, 0) == 0 && status.st_uid == 0 &&
         noThreadIsTraced(processFolder) && fstat(executable, &executableStatus) == 0 &&
         mapsOnlySignedCode(processFolder, &executableStatus);
}
