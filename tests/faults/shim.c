// Fault injection for the end-to-end tests. Preloaded into the binary under test only
// (LD_PRELOAD in the child's environment), it makes chosen file-system calls and writes
// fail the way a racing user, a flaky disk or a full device would, and passes every
// other call on untouched.
//
// The rules come from FERNHOLLOW_FAULTS, separated by ";", each "op:target:action":
//   op      lstat (examining without following a final link), stat (following it),
//           open, getdents (reading a folder's entries), unlink, rmdir, write, thread
//           (making a thread, with the target "new": the system refuses with EAGAIN
//           when out of threads)
//   target  the path as the program forms it (for calls relative to an open folder,
//           the folder's path, "/" and the name), or for write the descriptor number
//           (write only) the descriptor number, "+" and a text that the written bytes
//           must hold for the rule to match
//   action  ENAME        every matching call fails with that errno
//           ENAME>N      the first N matching calls go through, every later one fails
//           ENAME/N      the 1st, (N+1)th, (2N+1)th ... matching calls fail
//           short/N      (write only) each call writes at most N bytes
//           run=STEPS    just before the first matching call goes through, the tree is
//           run>N=STEPS  changed (before the (N+1)th with >N), as a user racing the
//                        program would at that very moment: STEPS is a list of
//                        "rename|FROM|TO", "symlink|TARGET|PATH", "mkdir|PATH",
//                        "file|PATH", "unlink|PATH" and "rmdir|PATH", joined by "|"
// Each injected fault is appended as one line to the file named by
// FERNHOLLOW_FAULTS_LOG, if set, so that a test can tell its faults really struck; a
// change is noted as "run", or "run failed" (and reported on standard error) when one
// of its steps could not be made.
//
// The same examination can reach the C library by many doors (lstat, fstatat, statx,
// the raw system call), so every door is covered; a door left open would make a test
// pass without its fault ever happening.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define MAX_RULES 32
#define MAX_PATH 4096
#define MAX_FDS 4096
#define MAX_STEPS (4 * MAX_PATH)

enum Op {
  OP_LSTAT,
  OP_STAT,
  OP_OPEN,
  OP_GETDENTS,
  OP_UNLINK,
  OP_RMDIR,
  OP_WRITE,
  OP_THREAD,
  OP_NONE
};
enum Mode { MODE_ALWAYS, MODE_AFTER, MODE_EVERY, MODE_SHORT, MODE_RUN };

struct Rule {
  enum Op op;
  char target[MAX_PATH];
  const char* text;  // write rules: what the written bytes must hold, or NULL
  enum Mode mode;
  int err;
  long n;
  long calls;             // matching calls so far; updated atomically
  char steps[MAX_STEPS];  // run: the steps, NUL-separated, ending in an empty one
};

static const char* const kOpNames[] = {"lstat",  "stat",  "open",  "getdents",
                                       "unlink", "rmdir", "write", "thread"};

static struct Rule rules[MAX_RULES];
static int ruleCount;
static pthread_once_t rulesOnce = PTHREAD_ONCE_INIT;
static int logFd = -1;

// Paths of the descriptors the program opened, so that calls relative to an open
// folder can be matched by full path.
static char* fdPaths[MAX_FDS];
static pthread_mutex_t fdMutex = PTHREAD_MUTEX_INITIALIZER;

// The checked variants that fortified builds call instead of open and openat; the
// headers declare them only for such builds.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);

static void* real(const char* name);

// The next definition of `name` after this library's, looked up once per function.
#define REAL(name)                                                        \
  ({                                                                      \
    static __typeof__(&name) next_;                                       \
    __typeof__(&name) found_ = __atomic_load_n(&next_, __ATOMIC_ACQUIRE); \
    if (found_ == NULL) {                                                 \
      found_ = (__typeof__(&name))real(#name);                            \
      __atomic_store_n(&next_, found_, __ATOMIC_RELEASE);                 \
    }                                                                     \
    found_;                                                               \
  })

typedef long (*SyscallFn)(long, ...);

// The shim's own system calls bypass its syscall() below: a fault note must not be
// matched against the rules, nor the rules be read again while they are being read.
static long rawSyscall(long number, long a1, long a2, long a3, long a4) {
  static SyscallFn next;
  SyscallFn found = __atomic_load_n(&next, __ATOMIC_ACQUIRE);
  if (found == NULL) {
    found = (SyscallFn)dlsym(RTLD_NEXT, "syscall");
    if (found == NULL) abort();
    __atomic_store_n(&next, found, __ATOMIC_RELEASE);
  }
  return found(number, a1, a2, a3, a4);
}

static void writeError(const char* text, size_t length) {
  (void)rawSyscall(SYS_write, 2, (long)text, (long)length, 0);
}

static void* real(const char* name) {
  void* fn = dlsym(RTLD_NEXT, name);
  if (fn == NULL) {
    static const char msg[] = "fault shim: missing symbol ";
    writeError(msg, sizeof msg - 1);
    writeError(name, strlen(name));
    writeError("\n", 1);
    abort();
  }
  return fn;
}

static int errnoByName(const char* name, size_t length) {
  static const struct {
    const char* name;
    int value;
  } kErrnos[] = {{"ENOENT", ENOENT}, {"EIO", EIO},       {"EACCES", EACCES}, {"EBUSY", EBUSY},
                 {"EROFS", EROFS},   {"ENOSPC", ENOSPC}, {"EINTR", EINTR},   {"ENOTDIR", ENOTDIR},
                 {"ELOOP", ELOOP},   {"EPERM", EPERM},   {"EAGAIN", EAGAIN}, {"EMFILE", EMFILE},
                 {"EISDIR", EISDIR}, {"ENOMEM", ENOMEM}};
  for (size_t i = 0; i < sizeof kErrnos / sizeof kErrnos[0]; ++i) {
    if (strlen(kErrnos[i].name) == length && memcmp(kErrnos[i].name, name, length) == 0) {
      return kErrnos[i].value;
    }
  }
  return 0;
}

// A rule that cannot be read must not be ignored quietly: the test relying on it would
// pass for the wrong reason.
static void badRule(const char* rule, size_t length) {
  static const char msg[] = "fault shim: bad rule: ";
  writeError(msg, sizeof msg - 1);
  writeError(rule, length);
  writeError("\n", 1);
  _exit(125);
}

// Arguments each step takes.
static int stepArguments(const char* verb) {
  static const struct {
    const char* verb;
    int arguments;
  } kSteps[] = {{"rename", 2}, {"symlink", 2}, {"mkdir", 1},
                {"file", 1},   {"unlink", 1},  {"rmdir", 1}};
  for (size_t i = 0; i < sizeof kSteps / sizeof kSteps[0]; ++i) {
    if (strcmp(kSteps[i].verb, verb) == 0) return kSteps[i].arguments;
  }
  return -1;
}

// "run=STEPS" or "run>N=STEPS": the steps are kept NUL-separated, so that each one's
// parts can be handed to the system as they are.
static void parseRun(struct Rule* rule, const char* action, size_t actionLength, const char* text,
                     size_t length) {
  rule->mode = MODE_RUN;
  rule->err = 0;
  rule->n = 0;
  const char* equals = memchr(action, '=', actionLength);
  if (equals == NULL) badRule(text, length);
  if (action[3] == '>') {
    char digits[24];
    const size_t digitsLength = (size_t)(equals - action - 4);
    if (digitsLength == 0 || digitsLength >= sizeof digits) badRule(text, length);
    memcpy(digits, action + 4, digitsLength);
    digits[digitsLength] = '\0';
    char* end;
    rule->n = strtol(digits, &end, 10);
    if (*end != '\0' || rule->n < 0) badRule(text, length);
  }
  const size_t stepsLength = (size_t)(action + actionLength - equals - 1);
  if (stepsLength == 0 || stepsLength + 2 > MAX_STEPS) badRule(text, length);
  memcpy(rule->steps, equals + 1, stepsLength);
  rule->steps[stepsLength] = '\0';
  rule->steps[stepsLength + 1] = '\0';
  for (size_t i = 0; i < stepsLength; ++i) {
    if (rule->steps[i] == '|') rule->steps[i] = '\0';
  }
  // Every verb must be known and have its arguments, none of them empty.
  for (const char* part = rule->steps; *part != '\0';) {
    const int arguments = stepArguments(part);
    if (arguments < 0) badRule(text, length);
    part += strlen(part) + 1;
    for (int i = 0; i < arguments; ++i) {
      if (*part == '\0') badRule(text, length);
      part += strlen(part) + 1;
    }
  }
}

static void parseRule(const char* text, size_t length) {
  if (length == 0) return;
  if (ruleCount == MAX_RULES) badRule(text, length);
  const char* firstColon = memchr(text, ':', length);
  const char* lastColon = NULL;
  for (size_t i = length; i > 0; --i) {
    if (text[i - 1] == ':') {
      lastColon = text + i - 1;
      break;
    }
  }
  if (firstColon == NULL || lastColon == firstColon) badRule(text, length);
  struct Rule* rule = &rules[ruleCount];
  rule->op = OP_NONE;
  const size_t opLength = (size_t)(firstColon - text);
  for (int op = 0; op < OP_NONE; ++op) {
    if (strlen(kOpNames[op]) == opLength && memcmp(kOpNames[op], text, opLength) == 0) {
      rule->op = (enum Op)op;
    }
  }
  const size_t targetLength = (size_t)(lastColon - firstColon - 1);
  if (rule->op == OP_NONE || targetLength == 0 || targetLength >= MAX_PATH) {
    badRule(text, length);
  }
  memcpy(rule->target, firstColon + 1, targetLength);
  rule->target[targetLength] = '\0';
  rule->text = NULL;
  if (rule->op == OP_WRITE) {
    char* plus = strchr(rule->target, '+');
    if (plus != NULL) {
      *plus = '\0';
      rule->text = plus + 1;
      if (rule->text[0] == '\0') badRule(text, length);
    }
  }

  const char* action = lastColon + 1;
  const size_t actionLength = (size_t)(text + length - action);
  if (actionLength > 3 && memcmp(action, "run", 3) == 0 && (action[3] == '=' || action[3] == '>')) {
    parseRun(rule, action, actionLength, text, length);
    ++ruleCount;
    return;
  }
  size_t nameLength = 0;
  while (nameLength < actionLength && action[nameLength] != '>' && action[nameLength] != '/') {
    ++nameLength;
  }
  rule->mode = MODE_ALWAYS;
  rule->n = 0;
  if (nameLength < actionLength) {
    char digits[24];
    const size_t digitsLength = actionLength - nameLength - 1;
    if (digitsLength == 0 || digitsLength >= sizeof digits) badRule(text, length);
    memcpy(digits, action + nameLength + 1, digitsLength);
    digits[digitsLength] = '\0';
    char* end;
    rule->n = strtol(digits, &end, 10);
    if (*end != '\0' || rule->n < 0) badRule(text, length);
    rule->mode = action[nameLength] == '>' ? MODE_AFTER : MODE_EVERY;
  }
  if (nameLength == 5 && memcmp(action, "short", 5) == 0) {
    if (rule->op != OP_WRITE || rule->mode != MODE_EVERY || rule->n <= 0) badRule(text, length);
    rule->mode = MODE_SHORT;
    rule->err = 0;
  } else {
    rule->err = errnoByName(action, nameLength);
    if (rule->err == 0 || (rule->mode == MODE_EVERY && rule->n <= 0)) badRule(text, length);
  }
  ++ruleCount;
}

static void loadRules(void) {
  const char* text = getenv("FERNHOLLOW_FAULTS");
  if (text != NULL) {
    for (;;) {
      const char* end = strchr(text, ';');
      const size_t length = end == NULL ? strlen(text) : (size_t)(end - text);
      parseRule(text, length);
      if (end == NULL) break;
      text = end + 1;
    }
  }
  const char* logPath = getenv("FERNHOLLOW_FAULTS_LOG");
  if (logPath != NULL && logPath[0] != '\0') {
    logFd = (int)rawSyscall(SYS_openat, AT_FDCWD, (long)logPath,
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
}

static void noteFault(const struct Rule* rule, const char* how) {
  if (logFd < 0) return;
  char line[2 * MAX_PATH + 64];
  const int length =
      snprintf(line, sizeof line, "%s %s%s%s %s\n", kOpNames[rule->op], rule->target,
               rule->text != NULL ? "+" : "", rule->text != NULL ? rule->text : "", how);
  if (length > 0) (void)rawSyscall(SYS_write, logFd, (long)line, length, 0);
}

// Makes one step of a change; 0 or the errno it failed with.
static int makeStep(const char* verb, const char* first, const char* second) {
  long result = 0;
  if (strcmp(verb, "rename") == 0) {
    result = rawSyscall(SYS_renameat, AT_FDCWD, (long)first, AT_FDCWD, (long)second);
  } else if (strcmp(verb, "symlink") == 0) {
    result = rawSyscall(SYS_symlinkat, (long)first, AT_FDCWD, (long)second, 0);
  } else if (strcmp(verb, "mkdir") == 0) {
    result = rawSyscall(SYS_mkdirat, AT_FDCWD, (long)first, 0755, 0);
  } else if (strcmp(verb, "file") == 0) {
    result = rawSyscall(SYS_openat, AT_FDCWD, (long)first, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        0644);
    if (result >= 0) result = rawSyscall(SYS_close, result, 0, 0, 0);
  } else if (strcmp(verb, "unlink") == 0) {
    result = rawSyscall(SYS_unlinkat, AT_FDCWD, (long)first, 0, 0);
  } else if (strcmp(verb, "rmdir") == 0) {
    result = rawSyscall(SYS_unlinkat, AT_FDCWD, (long)first, AT_REMOVEDIR, 0);
  }
  return result < 0 ? errno : 0;
}

// Makes the rule's change. A step that fails is reported, since the test relying on
// the change would otherwise judge a tree it did not mean.
static void runSteps(const struct Rule* rule) {
  const int savedErrno = errno;
  int failed = 0;
  for (const char* verb = rule->steps; *verb != '\0';) {
    const int arguments = stepArguments(verb);
    const char* first = verb + strlen(verb) + 1;
    const char* second = arguments > 1 ? first + strlen(first) + 1 : NULL;
    const int err = makeStep(verb, first, second);
    if (err != 0) {
      static const char msg[] = "fault shim: step failed: ";
      writeError(msg, sizeof msg - 1);
      writeError(verb, strlen(verb));
      writeError(" ", 1);
      writeError(first, strlen(first));
      writeError(": ", 2);
      const char* reason = strerror(err);
      writeError(reason, strlen(reason));
      writeError("\n", 1);
      failed = 1;
    }
    verb = (second != NULL ? second : first);
    verb += strlen(verb) + 1;
  }
  noteFault(rule, failed ? "run failed" : "run");
  errno = savedErrno;
}

// Whether this call of a matching rule is to fail; errno is set then.
static int strikes(struct Rule* rule) {
  if (rule == NULL || rule->mode == MODE_SHORT) return 0;
  const long call = __atomic_fetch_add(&rule->calls, 1, __ATOMIC_SEQ_CST);
  if (rule->mode == MODE_RUN) {
    if (call == rule->n) runSteps(rule);
    return 0;
  }
  int fail = 0;
  switch (rule->mode) {
    case MODE_ALWAYS:
      fail = 1;
      break;
    case MODE_AFTER:
      fail = call >= rule->n;
      break;
    case MODE_EVERY:
      fail = call % rule->n == 0;
      break;
    case MODE_SHORT:
    case MODE_RUN:
      break;
  }
  if (!fail) return 0;
  char how[32];
  snprintf(how, sizeof how, "errno %d", rule->err);
  noteFault(rule, how);
  errno = rule->err;
  return 1;
}

// The full path of `name` as seen from folder descriptor `dirfd`, in `out`; 0 when it
// cannot be told (a descriptor the shim never saw opened).
static int pathAt(int dirfd, const char* name, char* out, size_t size) {
  if (name == NULL) return 0;
  if (name[0] == '/' || dirfd == AT_FDCWD) {
    if (strlen(name) >= size) return 0;
    strcpy(out, name);
    return 1;
  }
  if (dirfd < 0 || dirfd >= MAX_FDS) return 0;
  int ok = 0;
  pthread_mutex_lock(&fdMutex);
  const char* folder = fdPaths[dirfd];
  if (folder != NULL) {
    const size_t folderLength = strlen(folder);
    const int slash = folderLength > 0 && folder[folderLength - 1] != '/' && name[0] != '\0';
    if (folderLength + (size_t)slash + strlen(name) < size) {
      strcpy(out, folder);
      if (slash) strcat(out, "/");
      strcat(out, name);
      ok = 1;
    }
  }
  pthread_mutex_unlock(&fdMutex);
  return ok;
}

// Whether a call of `op` on `name` in folder `dirfd` is to fail (errno is set then).
// Every rule for the call has its turn, in order, until one makes it fail: changes tied
// to the same call are all made.
static int strikesAt(enum Op op, int dirfd, const char* name) {
  pthread_once(&rulesOnce, loadRules);
  if (ruleCount == 0) return 0;
  char path[MAX_PATH];
  if (!pathAt(dirfd, name, path, sizeof path)) return 0;
  for (int i = 0; i < ruleCount; ++i) {
    if (rules[i].op == op && strcmp(rules[i].target, path) == 0 && strikes(&rules[i])) return 1;
  }
  return 0;
}

// Whether the write rule is for this descriptor and these bytes.
static int writeMatches(const struct Rule* rule, int fd, const struct iovec* iov, int count) {
  char number[16];
  snprintf(number, sizeof number, "%d", fd);
  if (rule->op != OP_WRITE || strcmp(rule->target, number) != 0) return 0;
  if (rule->text == NULL) return 1;
  for (int i = 0; i < count; ++i) {
    if (memmem(iov[i].iov_base, iov[i].iov_len, rule->text, strlen(rule->text)) != NULL) return 1;
  }
  return 0;
}

// Whether this write is to fail; every rule it matches has its turn, so that a change
// tied to a line happens whatever else is set for the descriptor.
static int writeStrikes(int fd, const struct iovec* iov, int count) {
  pthread_once(&rulesOnce, loadRules);
  for (int i = 0; i < ruleCount; ++i) {
    if (writeMatches(&rules[i], fd, iov, count) && strikes(&rules[i])) return 1;
  }
  return 0;
}

// The rule that shortens writes to the descriptor, if any.
static struct Rule* shorteningRule(int fd, const struct iovec* iov, int count) {
  pthread_once(&rulesOnce, loadRules);
  for (int i = 0; i < ruleCount; ++i) {
    if (rules[i].mode == MODE_SHORT && writeMatches(&rules[i], fd, iov, count)) return &rules[i];
  }
  return NULL;
}

static void rememberFd(int fd, int dirfd, const char* name) {
  if (fd < 0 || fd >= MAX_FDS) return;
  char path[MAX_PATH];
  const int known = pathAt(dirfd, name, path, sizeof path);
  char* copy = known ? strdup(path) : NULL;
  pthread_mutex_lock(&fdMutex);
  char* old = fdPaths[fd];
  fdPaths[fd] = copy;
  pthread_mutex_unlock(&fdMutex);
  free(old);
}

static void forgetFd(int fd) {
  if (fd < 0 || fd >= MAX_FDS) return;
  pthread_mutex_lock(&fdMutex);
  char* old = fdPaths[fd];
  fdPaths[fd] = NULL;
  pthread_mutex_unlock(&fdMutex);
  free(old);
}

static int hasMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// --- opening and closing

static int openedAt(int fd, int dirfd, const char* path) {
  if (fd >= 0) rememberFd(fd, dirfd, path);
  return fd;
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (hasMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (strikesAt(OP_OPEN, AT_FDCWD, path)) return -1;
  return openedAt(REAL(open)(path, flags, mode), AT_FDCWD, path);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (hasMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (strikesAt(OP_OPEN, AT_FDCWD, path)) return -1;
  return openedAt(REAL(open64)(path, flags, mode), AT_FDCWD, path);
}

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (hasMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (strikesAt(OP_OPEN, dirfd, path)) return -1;
  return openedAt(REAL(openat)(dirfd, path, flags, mode), dirfd, path);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (hasMode(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (strikesAt(OP_OPEN, dirfd, path)) return -1;
  return openedAt(REAL(openat64)(dirfd, path, flags, mode), dirfd, path);
}

int __open_2(const char* path, int flags) {
  if (strikesAt(OP_OPEN, AT_FDCWD, path)) return -1;
  return openedAt(REAL(__open_2)(path, flags), AT_FDCWD, path);
}

int __open64_2(const char* path, int flags) {
  if (strikesAt(OP_OPEN, AT_FDCWD, path)) return -1;
  return openedAt(REAL(__open64_2)(path, flags), AT_FDCWD, path);
}

int __openat_2(int dirfd, const char* path, int flags) {
  if (strikesAt(OP_OPEN, dirfd, path)) return -1;
  return openedAt(REAL(__openat_2)(dirfd, path, flags), dirfd, path);
}

int __openat64_2(int dirfd, const char* path, int flags) {
  if (strikesAt(OP_OPEN, dirfd, path)) return -1;
  return openedAt(REAL(__openat64_2)(dirfd, path, flags), dirfd, path);
}

DIR* opendir(const char* path) {
  if (strikesAt(OP_OPEN, AT_FDCWD, path)) return NULL;
  DIR* dir = REAL(opendir)(path);
  if (dir != NULL) rememberFd(dirfd(dir), AT_FDCWD, path);
  return dir;
}

int closedir(DIR* dir) {
  forgetFd(dirfd(dir));
  return REAL(closedir)(dir);
}

int close(int fd) {
  forgetFd(fd);
  return REAL(close)(fd);
}

// A copy of a descriptor stands for the same folder: calls relative to it must match
// the same rules.
static void copyFd(int copy, int fd) {
  if (copy < 0 || copy >= MAX_FDS || fd < 0 || fd >= MAX_FDS) return;
  pthread_mutex_lock(&fdMutex);
  char* path = fdPaths[fd] != NULL ? strdup(fdPaths[fd]) : NULL;
  char* old = fdPaths[copy];
  fdPaths[copy] = path;
  pthread_mutex_unlock(&fdMutex);
  free(old);
}

int dup(int fd) {
  const int copy = REAL(dup)(fd);
  copyFd(copy, fd);
  return copy;
}

int dup3(int fd, int target, int flags) {
  const int copy = REAL(dup3)(fd, target, flags);
  copyFd(copy, fd);
  return copy;
}

static int copiesFd(int cmd) { return cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC; }

// The C library has fcntl under two names, and either may be the one called.
#define COPYING_FCNTL(name)                           \
  int name(int fd, int cmd, ...) {                    \
    va_list ap;                                       \
    va_start(ap, cmd);                                \
    const long argument = va_arg(ap, long);           \
    va_end(ap);                                       \
    const int result = REAL(name)(fd, cmd, argument); \
    if (copiesFd(cmd)) copyFd(result, fd);            \
    return result;                                    \
  }
COPYING_FCNTL(fcntl)
COPYING_FCNTL(fcntl64)

// --- reading folders

ssize_t getdents64(int fd, void* buffer, size_t size) {
  if (strikesAt(OP_GETDENTS, fd, "")) return -1;
  return REAL(getdents64)(fd, buffer, size);
}

struct dirent* readdir(DIR* dir) {
  if (strikesAt(OP_GETDENTS, dirfd(dir), "")) return NULL;
  return REAL(readdir)(dir);
}

struct dirent64* readdir64(DIR* dir) {
  if (strikesAt(OP_GETDENTS, dirfd(dir), "")) return NULL;
  return REAL(readdir64)(dir);
}

// --- examining

static enum Op examination(int flags) {
  return (flags & AT_SYMLINK_NOFOLLOW) != 0 ? OP_LSTAT : OP_STAT;
}

int lstat(const char* path, struct stat* st) {
  if (strikesAt(OP_LSTAT, AT_FDCWD, path)) return -1;
  return REAL(lstat)(path, st);
}

int lstat64(const char* path, struct stat64* st) {
  if (strikesAt(OP_LSTAT, AT_FDCWD, path)) return -1;
  return REAL(lstat64)(path, st);
}

int stat(const char* path, struct stat* st) {
  if (strikesAt(OP_STAT, AT_FDCWD, path)) return -1;
  return REAL(stat)(path, st);
}

int stat64(const char* path, struct stat64* st) {
  if (strikesAt(OP_STAT, AT_FDCWD, path)) return -1;
  return REAL(stat64)(path, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if (strikesAt(examination(flags), dirfd, path)) return -1;
  return REAL(fstatat)(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  if (strikesAt(examination(flags), dirfd, path)) return -1;
  return REAL(fstatat64)(dirfd, path, st, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st) {
  if (strikesAt(examination(flags), dirfd, path)) return -1;
  return REAL(statx)(dirfd, path, flags, mask, st);
}

// --- removing

int unlink(const char* path) {
  if (strikesAt(OP_UNLINK, AT_FDCWD, path)) return -1;
  return REAL(unlink)(path);
}

int rmdir(const char* path) {
  if (strikesAt(OP_RMDIR, AT_FDCWD, path)) return -1;
  return REAL(rmdir)(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  const enum Op op = (flags & AT_REMOVEDIR) != 0 ? OP_RMDIR : OP_UNLINK;
  if (strikesAt(op, dirfd, path)) return -1;
  return REAL(unlinkat)(dirfd, path, flags);
}

// The C library's remove reaches unlink and rmdir internally, past the functions above,
// so it is rebuilt from them here.
int remove(const char* path) {
  if (unlink(path) == 0) return 0;
  if (errno != EISDIR) return -1;
  return rmdir(path);
}

// --- writing

static size_t shortened(int fd, const struct iovec* iov, int count, size_t size) {
  struct Rule* rule = shorteningRule(fd, iov, count);
  if (rule == NULL || size <= (size_t)rule->n) return size;
  noteFault(rule, "short");
  return (size_t)rule->n;
}

ssize_t write(int fd, const void* data, size_t size) {
  const struct iovec one = {(void*)data, size};
  if (writeStrikes(fd, &one, 1)) return -1;
  return REAL(write)(fd, data, shortened(fd, &one, 1, size));
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  if (writeStrikes(fd, iov, count)) return -1;
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  const size_t allowed = shortened(fd, iov, count, total);
  if (allowed == total) return REAL(writev)(fd, iov, count);
  // Only the first `allowed` bytes, from as many buffers as they span.
  struct iovec part[64];
  int parts = 0;
  size_t left = allowed;
  for (int i = 0; i < count && left > 0 && parts < 64; ++i) {
    part[parts] = iov[i];
    if (part[parts].iov_len > left) part[parts].iov_len = left;
    left -= part[parts].iov_len;
    ++parts;
  }
  return REAL(writev)(fd, part, parts);
}

// --- the raw system call, for code that reads folders or examines entries through it

long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  const long a1 = va_arg(ap, long);
  const long a2 = va_arg(ap, long);
  const long a3 = va_arg(ap, long);
  const long a4 = va_arg(ap, long);
  const long a5 = va_arg(ap, long);
  const long a6 = va_arg(ap, long);
  va_end(ap);
  const SyscallFn next = REAL(syscall);
  switch (number) {
    case SYS_getdents64:
      if (strikesAt(OP_GETDENTS, (int)a1, "")) return -1;
      break;
    case SYS_newfstatat:
      if (strikesAt(examination((int)a4), (int)a1, (const char*)a2)) return -1;
      break;
    case SYS_statx:
      if (strikesAt(examination((int)a3), (int)a1, (const char*)a2)) return -1;
      break;
    case SYS_unlinkat:
      if (strikesAt((a3 & AT_REMOVEDIR) != 0 ? OP_RMDIR : OP_UNLINK, (int)a1, (const char*)a2)) {
        return -1;
      }
      break;
    case SYS_openat:
      if (strikesAt(OP_OPEN, (int)a1, (const char*)a2)) return -1;
      return openedAt((int)next(number, a1, a2, a3, a4, a5, a6), (int)a1, (const char*)a2);
    case SYS_close:
      forgetFd((int)a1);
      break;
    case SYS_write: {
      const struct iovec one = {(void*)a2, (size_t)a3};
      if (writeStrikes((int)a1, &one, 1)) return -1;
      return next(number, a1, a2, (long)shortened((int)a1, &one, 1, (size_t)a3));
    }
    default:
      break;
  }
  return next(number, a1, a2, a3, a4, a5, a6);
}

// Making a thread, as the system refuses it when a process or user is out of them.
int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                   void* argument) {
  if (strikesAt(OP_THREAD, AT_FDCWD, "new")) return errno;
  return REAL(pthread_create)(thread, attributes, body, argument);
}
