/*
 * A connection is kept only when the process at its other end can be pinned down and its
 * executable verified. acceptAdmittedPeer fills the AdmittedPeer with pidfd, pid, uid and start
 * time, then checks the code signature against the trusted anchors. isAdmittedSender later tests a
 * message's sender against the same struct, so the pidfd has to stay open while the connection is
 * in use.
 */
#define _GNU_SOURCE
#include "bench/floors/admitted_peer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bench/floors/code_signature.h"
#include "bench/floors/peer_code.h"
#include "bench/floors/trusted_anchors.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

enum { kStatSize = 1024, kPathSize = 64 };

static int readStartTime(pid_t pid, unsigned long long* startTime) {
  char path[kPathSize], line[kStatSize];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* stat = fopen(path, "re");
  const int read = stat != NULL && fgets(line, sizeof line, stat) != NULL;
  if (stat != NULL) fclose(stat);
  /* The command name may hold blanks and parentheses: fields count from the last ')'. */
  const char* field = read ? strrchr(line, ')') : NULL;
  /* The ')' ends field 2, so twenty steps from blank to blank stop just before field 22, the start
     time. */
  for (int number = 2; field != NULL && number < 22; ++number) field = strchr(field + 1, ' ');
  return field != NULL && sscanf(field, " %llu", startTime) == 1 ? 0 : -1;
}

/* Signal 0 delivers nothing and only probes; EPERM still proves that the process exists. */
static int processIsAlive(int pidfd) {
  return syscall(SYS_pidfd_send_signal, pidfd, 0, NULL, 0) == 0 || errno == EPERM;
}

/* An unreaped process keeps its pid from being reused, and the equal start time ties what /proc
   shows now to the process first identified. */
static int isSameProcess(const struct AdmittedPeer* peer) {
  unsigned long long startTime = 0;
  return processIsAlive(peer->pidfd) && readStartTime(peer->pid, &startTime) == 0 && startTime == peer->startTime;
}

static int identifyPeer(int connection, struct AdmittedPeer* peer) {
  struct ucred credentials;
  socklen_t length = sizeof peer->pidfd;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERPIDFD, &peer->pidfd, &length) != 0) return -1;
  length = sizeof credentials;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
    return -1;
  }
  peer->pid = credentials.pid;
  peer->uid = credentials.uid;
  return readStartTime(peer->pid, &peer->startTime);
}

static int executableSatisfies(const struct AdmittedPeer* peer, const char* identifier, const char* team) {
  char path[kPathSize];
  snprintf(path, sizeof path, "/proc/%d/exe", (int)peer->pid);
  const int executable = open(path, O_RDONLY | O_CLOEXEC);
  snprintf(path, sizeof path, "/proc/%d", (int)peer->pid);
  const int processFolder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  X509_STORE* anchors = loadTrustedAnchors();
  /* isSameProcess runs after both opens, to show that the /proc paths led to the peer, and again
     after the slow verification, to show that the peer is still there. */
  const int satisfied = executable >= 0 && processFolder >= 0 && anchors != NULL &&
                        runsOnlySignedCode(processFolder, executable) && isSameProcess(peer) &&
                        verifyCode(executable, identifier, team, anchors) == 0 && isSameProcess(peer);
  X509_STORE_free(anchors);
  if (processFolder >= 0) close(processFolder);
  if (executable >= 0) close(executable);
  return satisfied;
}

int acceptAdmittedPeer(int listening, const char* identifier, const char* team, struct AdmittedPeer* peer) {
  const int on = 1;
  const int connection = accept4(listening, NULL, NULL, SOCK_CLOEXEC);
  peer->pidfd = -1;
  if (connection >= 0 && setsockopt(connection, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 &&
      identifyPeer(connection, peer) == 0 && executableSatisfies(peer, identifier, team)) {
    return connection;
  }
  fprintf(stderr, "floor: the client was not admitted\n");
  if (connection >= 0) close(connection);
  return -1;
}

/* A message without credentials comes here as sender 0 and is refused. The pidfd test rules out a
   later process that was given the same pid. */
int isAdmittedSender(const struct AdmittedPeer* peer, pid_t sender) {
  return sender > 0 && sender == peer->pid && processIsAlive(peer->pidfd);
}
