// A stand-in for a photo collection on a network share (NFS or SMB mounted without
// attribute caching): a FUSE file system that mirrors the folder BACKING at MOUNT and
// answers every request only after a fixed delay, the round trip such a share costs,
// while it works on many requests at once, as a share's server does. It lets the tests
// and the benchmarks see what the program does where every metadata call is slow but
// calls may overlap.
//
//   slow_share [--delay-us N] [--threads N] [--set-up-us N] [--serves N] [--stats FILE]
//              [-f] [-d] [-o OPTIONS] BACKING MOUNT
//     --delay-us N  the delay of every request, in microseconds (default 1000)
//     --threads N   the most requests delayed at the same time, one worker thread each
//                   (default 1024); idle workers are kept for the next burst
//     -f            stay in the foreground; otherwise it goes to the background once
//                   the mount is in place, so that its start returning means "mounted"
//     -d            log every request (implies -f)
//     --stats FILE  on each SIGUSR1, and once more at the unmount, append to FILE
//                   "requests R most-in-flight M sessions S": the requests answered and
//                   the most waiting out their delay at once since the last report (or
//                   the start), then count afresh; and the sessions set up (--set-up-us)
//     --set-up-us N what concurrency costs a client: each request in flight needs a
//                   session; one that finds all busy has one more set up for it and
//                   waits for it, N microseconds, set-ups one after the other (so at
//                   most 1e6/N a second); sessions stay open until the unmount
//                   (default 0: requests need none)
//     --serves N    a server that answers at most N requests at once: the others wait
//                   for one of them to end before their delay begins (default 0: no bound)
//     -o OPTIONS    FUSE mount options, and max_background=N / congestion_threshold=N,
//                   the kernel's bounds on background requests such as releases
// Unmount with `fusermount3 -u MOUNT` (as root also `umount MOUNT`); the daemon then ends.
//
// What makes it a fair stand-in:
// - Nothing the kernel could answer itself is left to it: entry, attribute and negative
//   entries time out at once, file data bypasses the page cache, listings are not
//   cached and READDIRPLUS is off. Every lstat, stat, open and getdents below MOUNT
//   therefore reaches the daemon, one LOOKUP per element of a path, as on a share.
// - Nothing is serialised here: each request waits out its delay on its own worker
//   thread. The one lock here guards the table of known entries and is never held
//   across a delay or a system call on the backing. It asks the kernel for the lookups
//   of one folder at once, but the libfuse of Debian 12 (3.14) never passes that on, so
//   the kernel sends them one after another, as to every FUSE file system there.
// - Permissions are the kernel's to check (default_permissions), against the modes and
//   owners the backing reports, so that an unprivileged caller is refused what it would
//   be refused on the backing itself. Run as root, the mount is open to every account
//   (allow_other), so that runs dropped to another user can use it; an ordinary
//   account's mount serves that account only.
// - It reads and deletes (lookup, getattr, readlink, opendir, readdir, releasedir,
//   open, read, release, unlink, rmdir, statfs, access); it creates nothing and writes
//   nothing, which the program never asks of a photo share.
//
// Entries are known by their place, the folder they were found in and their name, and
// reached again from BACKING by that path whenever the kernel asks about them: no
// descriptor is held per entry, so a tree of a million files needs no more descriptors
// than one of ten. A path is resolved beneath BACKING without following any symbolic
// link on the way, so that a folder swapped for a link in the backing behind the
// daemon's back cannot lead it elsewhere.
#define _GNU_SOURCE
#define FUSE_USE_VERSION 312
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <limits.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

struct Settings {
  unsigned delayUs;
  unsigned threads;
  const char* backing;
  int help;
  const char* stats;
  unsigned setUpUs;
  unsigned serves;
};

static struct Settings settings = {1000, 1024, NULL, 0, NULL, 0, 0};
static int backingFd = -1;
static struct fuse_conn_info_opts* connectionOptions;

// --- The entries the kernel knows -------------------------------------------------------

// One entry the kernel holds a reference to, or a folder on the way to one. The kernel
// names it by its address (the root by FUSE_ROOT_ID).
struct Node {
  struct Node* parent;  // NULL for the root
  char* name;           // in the parent; "" for the root
  ino_t ino;            // what the backing held at this place when it was looked up
  mode_t type;
  uint64_t lookups;   // references the kernel holds, ended by FORGET
  unsigned children;  // nodes whose parent this is: they need its path
  int hashed;         // still found by its place (not replaced there since)
  struct Node* nextInBucket;
};

static struct Node root = {NULL, "", 0, S_IFDIR, 1, 0, 0, NULL};
static pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;
static struct Node** buckets;
static size_t bucketCount;
static size_t hashedCount;

static struct Node* nodeOf(fuse_ino_t ino) {
  return ino == FUSE_ROOT_ID ? &root : (struct Node*)(uintptr_t)ino;
}

static fuse_ino_t idOf(struct Node* node) {
  return node == &root ? FUSE_ROOT_ID : (fuse_ino_t)(uintptr_t)node;
}

static size_t placeHash(const struct Node* parent, const char* name) {
  uint64_t hash = 1469598103934665603ull ^ (uint64_t)(uintptr_t)parent;
  for (const unsigned char* c = (const unsigned char*)name; *c != '\0'; ++c) {
    hash = (hash ^ *c) * 1099511628211ull;
  }
  return (size_t)(hash ^ (hash >> 29));
}

// Callers hold tableLock.
static struct Node** slotOf(const struct Node* parent, const char* name) {
  struct Node** slot = &buckets[placeHash(parent, name) & (bucketCount - 1)];
  while (*slot != NULL && ((*slot)->parent != parent || strcmp((*slot)->name, name) != 0)) {
    slot = &(*slot)->nextInBucket;
  }
  return slot;
}

static void unhash(struct Node* node) {
  if (!node->hashed) return;
  struct Node** slot = slotOf(node->parent, node->name);
  if (*slot == node) *slot = node->nextInBucket;
  node->hashed = 0;
  --hashedCount;
}

// Doubles the table when it holds more nodes than buckets; a table that cannot grow
// stays as it is, only slower.
static void growIfFull(void) {
  if (hashedCount < bucketCount) return;
  const size_t count = bucketCount * 2;
  struct Node** grown = calloc(count, sizeof *grown);
  if (grown == NULL) return;
  for (size_t i = 0; i < bucketCount; ++i) {
    for (struct Node* node = buckets[i]; node != NULL;) {
      struct Node* next = node->nextInBucket;
      struct Node** slot = &grown[placeHash(node->parent, node->name) & (count - 1)];
      node->nextInBucket = *slot;
      *slot = node;
      node = next;
    }
  }
  free(buckets);
  buckets = grown;
  bucketCount = count;
}

// Drops `count` of the kernel's references; a node nobody needs any more goes, and with
// it a parent that was kept for it alone. Callers hold tableLock.
static void dropReferences(struct Node* node, uint64_t count) {
  node->lookups = count < node->lookups ? node->lookups - count : 0;
  while (node != &root && node->lookups == 0 && node->children == 0) {
    struct Node* parent = node->parent;
    unhash(node);
    free(node->name);
    free(node);
    --parent->children;
    node = parent;
  }
}

// The node for `name` in `parent` as the backing holds it now (`found`), with one more
// reference from the kernel: the known one if it is still the same entry, else a new one,
// so that an entry deleted and made anew, or replaced behind the daemon's back, is
// another inode to the kernel, as a new object on a share has a new file handle (the
// old node is left to the kernel's FORGET). NULL when out of memory.
static struct Node* remember(struct Node* parent, const char* name, const struct stat* found) {
  pthread_mutex_lock(&tableLock);
  struct Node* node = *slotOf(parent, name);
  if (node != NULL && node->ino == found->st_ino && node->type == (found->st_mode & S_IFMT)) {
    ++node->lookups;
    pthread_mutex_unlock(&tableLock);
    return node;
  }
  if (node != NULL) unhash(node);
  node = calloc(1, sizeof *node);
  char* copy = strdup(name);
  if (node == NULL || copy == NULL) {
    free(node);
    free(copy);
    pthread_mutex_unlock(&tableLock);
    return NULL;
  }
  *node = (struct Node){parent, copy, found->st_ino, found->st_mode & S_IFMT, 1, 0, 1, NULL};
  ++parent->children;
  growIfFull();
  struct Node** slot = slotOf(parent, name);
  node->nextInBucket = *slot;
  *slot = node;
  ++hashedCount;
  pthread_mutex_unlock(&tableLock);
  return node;
}

// --- Reaching the backing ---------------------------------------------------------------

// The path of a folder node relative to BACKING ("." for the root), in a new string,
// or NULL when out of memory.
static char* pathOf(struct Node* folder) {
  pthread_mutex_lock(&tableLock);
  size_t length = 1;
  for (struct Node* n = folder; n != &root; n = n->parent) length += strlen(n->name) + 1;
  char* path = malloc(length + 1);
  if (path != NULL) {
    char* end = path + length;
    *end = '\0';
    for (struct Node* n = folder; n != &root; n = n->parent) {
      const size_t size = strlen(n->name);
      end -= size;
      memcpy(end, n->name, size);
      *--end = '/';
    }
    *--end = '.';  // "./a/b", or "." for the root
  }
  pthread_mutex_unlock(&tableLock);
  return path;
}

// A descriptor of the backing folder that `folder` stands for (BACKING's own for the
// root, which the caller must not close), or -errno.
static int openFolder(struct Node* folder) {
  if (folder == &root) return backingFd;
  char* path = pathOf(folder);
  if (path == NULL) return -ENOMEM;
  struct open_how how = {.flags = O_PATH | O_DIRECTORY | O_CLOEXEC,
                         .resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS};
  const int fd = (int)syscall(SYS_openat2, backingFd, path, &how, sizeof how);
  const int error = errno;
  free(path);
  return fd >= 0 ? fd : -error;
}

static void closeFolder(int fd) {
  if (fd != backingFd) close(fd);
}

// Where a node is: its folder, open (see openFolder), and its name in it; the root is
// "." in BACKING. Returns the folder or -errno.
static int placeOf(struct Node* node, const char** name) {
  if (node == &root) {
    *name = ".";
    return backingFd;
  }
  // A node's parent and name never change, and the kernel's reference keeps it alive.
  *name = node->name;
  return openFolder(node->parent);
}

// --- Answering --------------------------------------------------------------------------

// What the benchmarks report: requests since the last report, and in flight.
static _Atomic unsigned long long requestsSeen;
static _Atomic unsigned inFlight;
static _Atomic unsigned mostInFlight;

static void countIn(void) {
  requestsSeen++;
  const unsigned now = ++inFlight;
  unsigned most = mostInFlight;
  while (now > most && !atomic_compare_exchange_weak(&mostInFlight, &most, now)) {
  }
}

// What concurrency costs a client (--set-up-us): each request in flight needs a
// session of its own. A request that finds every session open busy has one set up for
// it, and waits for that one: set-ups take their time one after the other, so at most
// 1e6 / set-up-us are made a second, and a request asking when many are queued waits
// for all of theirs too. Sessions stay open until the unmount. So a client asked for
// 200 at once has its 200th request answered after 200 set-ups, and one asked for 16
// pays for 16 and then reuses them.
static pthread_mutex_t sessionLock = PTHREAD_MUTEX_INITIALIZER;
static unsigned sessionsOpen;
static unsigned sessionsBusy;
static struct timespec setUpFree;  // when the set-ups queued so far are done
// What a server that answers a few at once costs (--serves): the requests beyond that
// wait for one to finish before their own round trip begins.
static pthread_cond_t serverFree = PTHREAD_COND_INITIALIZER;
static unsigned serving;

static void sleepFor(unsigned us);
static void sleepUntil(const struct timespec* until);

static void later(struct timespec* at, unsigned us) {
  at->tv_sec += us / 1000000;
  at->tv_nsec += (long)(us % 1000000) * 1000;
  if (at->tv_nsec >= 1000000000) {
    at->tv_sec += 1;
    at->tv_nsec -= 1000000000;
  }
}

static void takeSession(void) {
  if (settings.setUpUs == 0) return;
  pthread_mutex_lock(&sessionLock);
  if (sessionsBusy < sessionsOpen) {
    ++sessionsBusy;
    pthread_mutex_unlock(&sessionLock);
    return;
  }
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (setUpFree.tv_sec < now.tv_sec ||
      (setUpFree.tv_sec == now.tv_sec && setUpFree.tv_nsec < now.tv_nsec)) {
    setUpFree = now;
  }
  later(&setUpFree, settings.setUpUs);
  const struct timespec mine = setUpFree;
  ++sessionsOpen;  // counted as open once asked for: it is this request's
  ++sessionsBusy;
  pthread_mutex_unlock(&sessionLock);
  sleepUntil(&mine);
}

static void giveSession(void) {
  if (settings.setUpUs == 0) return;
  pthread_mutex_lock(&sessionLock);
  --sessionsBusy;
  pthread_mutex_unlock(&sessionLock);
}

static void takeServer(void) {
  if (settings.serves == 0) return;
  pthread_mutex_lock(&sessionLock);
  while (serving >= settings.serves) pthread_cond_wait(&serverFree, &sessionLock);
  ++serving;
  pthread_mutex_unlock(&sessionLock);
}

static void giveServer(void) {
  if (settings.serves == 0) return;
  pthread_mutex_lock(&sessionLock);
  --serving;
  pthread_cond_signal(&serverFree);
  pthread_mutex_unlock(&sessionLock);
}

// The round trip: this request's worker sleeps, the others go on.
static void delay(void) {
  countIn();
  takeSession();
  takeServer();
  sleepFor(settings.delayUs);
  giveServer();
  giveSession();
  inFlight--;
}

static void sleepUntil(const struct timespec* until) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, until, NULL) == EINTR) {
  }
}

static void sleepFor(unsigned us) {
  if (us == 0) return;
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  later(&until, us);
  sleepUntil(&until);
}

static void replyEntry(fuse_req_t req, struct Node* node, const struct stat* info) {
  struct fuse_entry_param entry;
  memset(&entry, 0, sizeof entry);
  entry.ino = idOf(node);
  entry.attr = *info;
  entry.attr_timeout = 0;
  entry.entry_timeout = 0;
  // A reply the kernel did not take (the caller was interrupted) gave it no reference.
  if (fuse_reply_entry(req, &entry) != 0) {
    pthread_mutex_lock(&tableLock);
    dropReferences(node, 1);
    pthread_mutex_unlock(&tableLock);
  }
}

static void shareInit(void* data, struct fuse_conn_info* connection) {
  (void)data;
  fuse_apply_conn_info_opts(connectionOptions, connection);
  connection->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO | FUSE_CAP_CACHE_SYMLINKS |
                        FUSE_CAP_WRITEBACK_CACHE);
  if (connection->capable & FUSE_CAP_PARALLEL_DIROPS) {
    connection->want |= FUSE_CAP_PARALLEL_DIROPS;
  }
}

static void shareLookup(fuse_req_t req, fuse_ino_t parentId, const char* name) {
  delay();
  struct Node* parent = nodeOf(parentId);
  const int folder = openFolder(parent);
  if (folder < 0) {
    fuse_reply_err(req, -folder);
    return;
  }
  struct stat info;
  const int found = fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW);
  const int error = errno;
  closeFolder(folder);
  if (found != 0) {
    // Not a negative entry with a timeout: the next lookup asks again.
    fuse_reply_err(req, error);
    return;
  }
  struct Node* node = remember(parent, name, &info);
  if (node == NULL) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  replyEntry(req, node, &info);
}

static void shareForget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
  pthread_mutex_lock(&tableLock);
  dropReferences(nodeOf(ino), count);
  pthread_mutex_unlock(&tableLock);
  fuse_reply_none(req);
}

static void shareForgetMulti(fuse_req_t req, size_t count, struct fuse_forget_data* forgets) {
  pthread_mutex_lock(&tableLock);
  for (size_t i = 0; i < count; ++i) dropReferences(nodeOf(forgets[i].ino), forgets[i].nlookup);
  pthread_mutex_unlock(&tableLock);
  fuse_reply_none(req);
}

static void shareGetattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* file) {
  delay();
  struct stat info;
  int result;
  // An open file is asked through its descriptor, which also answers once it is deleted.
  if (file != NULL) {
    result = fstat((int)file->fh, &info);
  } else {
    const char* name;
    const int folder = placeOf(nodeOf(ino), &name);
    if (folder < 0) {
      fuse_reply_err(req, -folder);
      return;
    }
    result = fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW);
    const int error = errno;
    closeFolder(folder);
    errno = error;
  }
  if (result != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_attr(req, &info, 0);
}

static void shareReadlink(fuse_req_t req, fuse_ino_t ino) {
  delay();
  const char* name;
  const int folder = placeOf(nodeOf(ino), &name);
  if (folder < 0) {
    fuse_reply_err(req, -folder);
    return;
  }
  char target[PATH_MAX + 1];
  const ssize_t length = readlinkat(folder, name, target, sizeof target);
  const int error = errno;
  closeFolder(folder);
  if (length < 0) {
    fuse_reply_err(req, error);
  } else if ((size_t)length >= sizeof target) {
    fuse_reply_err(req, ENAMETOOLONG);
  } else {
    target[length] = '\0';
    fuse_reply_readlink(req, target);
  }
}

// An open folder: its stream, the offset the next READDIR is expected at, and an entry
// read from the stream that did not fit into the last reply.
struct Listing {
  DIR* stream;
  off_t offset;
  struct dirent* pending;
};

static void shareOpendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* file) {
  delay();
  const char* name;
  const int folder = placeOf(nodeOf(ino), &name);
  if (folder < 0) {
    fuse_reply_err(req, -folder);
    return;
  }
  const int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int error = errno;
  closeFolder(folder);
  if (fd < 0) {
    fuse_reply_err(req, error);
    return;
  }
  struct Listing* listing = calloc(1, sizeof *listing);
  if (listing == NULL || (listing->stream = fdopendir(fd)) == NULL) {
    error = listing == NULL ? ENOMEM : errno;
    free(listing);
    close(fd);
    fuse_reply_err(req, error);
    return;
  }
  file->fh = (uint64_t)(uintptr_t)listing;
  file->cache_readdir = 0;
  file->keep_cache = 0;
  if (fuse_reply_open(req, file) != 0) {
    closedir(listing->stream);
    free(listing);
  }
}

// Each READDIR is one round trip, answered with as many entries as fit into the
// kernel's buffer; each carries the offset to go on from, so that nothing of the listing
// needs to be kept here beyond the stream itself.
static void shareReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                         struct fuse_file_info* file) {
  (void)ino;
  delay();
  struct Listing* listing = (struct Listing*)(uintptr_t)file->fh;
  char* reply = malloc(size);
  if (reply == NULL) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  if (offset != listing->offset) {
    seekdir(listing->stream, offset);
    listing->offset = offset;
    listing->pending = NULL;
  }
  size_t used = 0;
  int error = 0;
  while (1) {
    struct dirent* entry = listing->pending;
    if (entry == NULL) {
      errno = 0;
      entry = readdir(listing->stream);
      if (entry == NULL) {
        error = errno;
        break;
      }
    }
    struct stat info;
    memset(&info, 0, sizeof info);
    info.st_ino = entry->d_ino;
    info.st_mode = DTTOIF(entry->d_type);
    const off_t next = telldir(listing->stream);
    const size_t needed =
        fuse_add_direntry(req, reply + used, size - used, entry->d_name, &info, next);
    if (needed > size - used) {
      listing->pending = entry;
      break;
    }
    used += needed;
    listing->pending = NULL;
    listing->offset = next;
  }
  // A failure after some entries is reported by the next call, which starts there.
  if (error != 0 && used == 0) {
    fuse_reply_err(req, error);
  } else {
    fuse_reply_buf(req, reply, used);
  }
  free(reply);
}

static void shareReleasedir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* file) {
  (void)ino;
  delay();
  struct Listing* listing = (struct Listing*)(uintptr_t)file->fh;
  closedir(listing->stream);
  free(listing);
  fuse_reply_err(req, 0);
}

static void shareOpen(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* file) {
  delay();
  // Nothing is written through the share.
  if ((file->flags & O_ACCMODE) != O_RDONLY || (file->flags & O_TRUNC) != 0) {
    fuse_reply_err(req, EROFS);
    return;
  }
  const char* name;
  const int folder = placeOf(nodeOf(ino), &name);
  if (folder < 0) {
    fuse_reply_err(req, -folder);
    return;
  }
  const int fd = openat(folder, name, file->flags | O_NOFOLLOW | O_CLOEXEC);
  const int error = errno;
  closeFolder(folder);
  if (fd < 0) {
    fuse_reply_err(req, error);
    return;
  }
  file->fh = (uint64_t)fd;
  file->direct_io = 1;
  file->keep_cache = 0;
  if (fuse_reply_open(req, file) != 0) close(fd);
}

static void shareRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                      struct fuse_file_info* file) {
  (void)ino;
  delay();
  char* data = malloc(size == 0 ? 1 : size);
  if (data == NULL) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  const ssize_t got = pread((int)file->fh, data, size, offset);
  if (got < 0) {
    fuse_reply_err(req, errno);
  } else {
    fuse_reply_buf(req, data, (size_t)got);
  }
  free(data);
}

static void shareRelease(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* file) {
  (void)ino;
  delay();
  close((int)file->fh);
  fuse_reply_err(req, 0);
}

static void removeEntry(fuse_req_t req, fuse_ino_t parentId, const char* name, int flags) {
  delay();
  struct Node* parent = nodeOf(parentId);
  const int folder = openFolder(parent);
  if (folder < 0) {
    fuse_reply_err(req, -folder);
    return;
  }
  const int removed = unlinkat(folder, name, flags);
  const int error = errno;
  closeFolder(folder);
  fuse_reply_err(req, removed == 0 ? 0 : error);
}

static void shareUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  removeEntry(req, parent, name, 0);
}

static void shareRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  removeEntry(req, parent, name, AT_REMOVEDIR);
}

static void shareStatfs(fuse_req_t req, fuse_ino_t ino) {
  (void)ino;
  delay();
  struct statvfs info;
  if (fstatvfs(backingFd, &info) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_statfs(req, &info);
}

// Whether the caller may do what `mask` asks by the entry's owner, group and mode. The
// kernel checks this itself under default_permissions and then never asks; the answer
// is the caller's, never the daemon's own, which as root would be granted everything.
static int permitted(fuse_req_t req, const struct stat* info, int mask) {
  const struct fuse_ctx* caller = fuse_req_ctx(req);
  if (mask == F_OK) return 1;
  if (caller->uid == 0) {
    // Root may execute only what someone may execute.
    return (mask & X_OK) == 0 || S_ISDIR(info->st_mode) || (info->st_mode & 0111) != 0;
  }
  int shift = 0;  // the bits for others
  if (caller->uid == info->st_uid) {
    shift = 6;
  } else {
    int inGroup = caller->gid == info->st_gid;
    gid_t groups[64];
    const int count = fuse_req_getgroups(req, 64, groups);
    for (int i = 0; !inGroup && i < count && i < 64; ++i) inGroup = groups[i] == info->st_gid;
    if (inGroup) shift = 3;
  }
  const int granted = (int)((info->st_mode >> shift) & 7);
  return (granted & mask) == mask;
}

static void shareAccess(fuse_req_t req, fuse_ino_t ino, int mask) {
  delay();
  const char* name;
  const int folder = placeOf(nodeOf(ino), &name);
  if (folder < 0) {
    fuse_reply_err(req, -folder);
    return;
  }
  struct stat info;
  const int found = fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW);
  const int error = errno;
  closeFolder(folder);
  if (found != 0) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_err(req, permitted(req, &info, mask) ? 0 : EACCES);
}

static const struct fuse_lowlevel_ops operations = {
    .init = shareInit,
    .lookup = shareLookup,
    .forget = shareForget,
    .forget_multi = shareForgetMulti,
    .getattr = shareGetattr,
    .readlink = shareReadlink,
    .opendir = shareOpendir,
    .readdir = shareReaddir,
    .releasedir = shareReleasedir,
    .open = shareOpen,
    .read = shareRead,
    .release = shareRelease,
    .unlink = shareUnlink,
    .rmdir = shareRmdir,
    .statfs = shareStatfs,
    .access = shareAccess,
};

// --- Starting ---------------------------------------------------------------------------

#define SETTING(text, field) \
  { text, offsetof(struct Settings, field), 1 }
static const struct fuse_opt settingOptions[] = {
    SETTING("--delay-us=%u", delayUs),
    SETTING("--delay-us %u", delayUs),
    SETTING("--threads=%u", threads),
    SETTING("--threads %u", threads),
    SETTING("--stats=%s", stats),
    SETTING("--stats %s", stats),
    SETTING("--set-up-us=%u", setUpUs),
    SETTING("--set-up-us %u", setUpUs),
    SETTING("--serves=%u", serves),
    SETTING("--serves %u", serves),
    SETTING("-h", help),
    SETTING("--help", help),
    FUSE_OPT_END,
};

// BACKING is the first argument that is not an option; MOUNT, the second, is left for
// libfuse's own parsing.
static int takeBacking(void* data, const char* argument, int key, struct fuse_args* out) {
  (void)data;
  (void)out;
  if (key == FUSE_OPT_KEY_NONOPT && settings.backing == NULL) {
    settings.backing = argument;
    return 0;
  }
  return 1;
}

// Appends the counts since the last report to the stats file, and counts afresh; the
// sessions are those open now, which are never closed before the unmount.
static void writeStats(void) {
  const unsigned long long requests = atomic_exchange(&requestsSeen, 0);
  const unsigned most = atomic_exchange(&mostInFlight, inFlight);
  pthread_mutex_lock(&sessionLock);
  const unsigned sessions = sessionsOpen;
  pthread_mutex_unlock(&sessionLock);
  char line[128];
  const int length = snprintf(line, sizeof line, "requests %llu most-in-flight %u sessions %u\n",
                              requests, most, sessions);
  const int fd = open(settings.stats, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (write(fd, line, (size_t)length) < 0) {
    }
    close(fd);
  }
}

// Waits for SIGUSR1 (blocked in every thread) and writes the counts at each.
static void* reportStats(void* unused) {
  (void)unused;
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  for (;;) {
    int signal;
    if (sigwait(&usr1, &signal) != 0) continue;
    writeStats();
  }
  return NULL;
}

static void usage(FILE* out, const char* program) {
  fprintf(
      out,
      "usage: %s [--delay-us N] [--threads N] [--set-up-us N] [--serves N] [--stats FILE] [-f] [-d] [-o OPTIONS] BACKING MOUNT\n"
      "  --delay-us N   delay of every request, in microseconds (default 1000)\n"
      "  --threads N    most requests delayed at once, a worker thread each (default 1024)\n"
      "  --stats FILE   on SIGUSR1, and once more at the unmount, append the requests and\n"
      "                 the most in flight since the last report, and the sessions open, to FILE\n"
      "  --set-up-us N  each request in flight needs a session; one that finds all busy waits\n"
      "                 for one set up for it, N microseconds, one set-up after the other\n"
      "                 (default 0: none)\n"
      "  --serves N     answer at most N requests at once, the rest waiting (default 0: no bound)\n"
      "  -o max_background=N, -o congestion_threshold=N: the kernel's bounds on\n"
      "                 background requests (releases)\n\n",
      program);
}

int main(int argc, char* argv[]) {
  struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
  if (fuse_opt_parse(&args, &settings, settingOptions, takeBacking) != 0) return 2;
  if (settings.help) {
    usage(stdout, argv[0]);
    fuse_cmdline_help();
    fuse_lowlevel_help();
    return 0;
  }
  if (settings.backing == NULL || settings.threads == 0) {
    usage(stderr, argv[0]);
    return 2;
  }
  // A share decides what each caller may do by the modes it reports; as root, callers
  // of every account are let in, as the tests' unprivileged runs must be.
  fuse_opt_add_arg(&args, "-odefault_permissions,fsname=slow_share,subtype=slow_share");
  if (geteuid() == 0) fuse_opt_add_arg(&args, "-oallow_other");

  struct fuse_cmdline_opts command;
  if (fuse_parse_cmdline(&args, &command) != 0) return 2;
  if (command.show_version) {
    fuse_lowlevel_version();
    return 0;
  }
  if (command.mountpoint == NULL) {
    usage(stderr, argv[0]);
    return 2;
  }
  connectionOptions = fuse_parse_conn_info_opts(&args);
  if (connectionOptions == NULL) return 2;
  backingFd = open(settings.backing, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backingFd < 0) {
    fprintf(stderr, "slow_share: %s: %s\n", settings.backing, strerror(errno));
    return 1;
  }
  struct stat backingInfo;
  if (fstat(backingFd, &backingInfo) != 0) {
    fprintf(stderr, "slow_share: %s: %s\n", settings.backing, strerror(errno));
    return 1;
  }
  root.ino = backingInfo.st_ino;
  bucketCount = 1024;
  buckets = calloc(bucketCount, sizeof *buckets);
  if (buckets == NULL) return 1;
  // The default timer slack (50 us) would add a quarter to a delay of 200 us; the
  // workers inherit this thread's.
  prctl(PR_SET_TIMERSLACK, 1UL);

  int status = 1;
  struct fuse_session* session = fuse_session_new(&args, &operations, sizeof operations, NULL);
  if (session == NULL) goto done;
  if (fuse_set_signal_handlers(session) != 0) goto destroy;
  if (fuse_session_mount(session, command.mountpoint) != 0) goto handlers;
  fuse_daemonize(command.foreground);
  if (settings.stats != NULL) {
    // Blocked before the workers start, so that they inherit it and only the reporting
    // thread takes the signal.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, NULL);
    pthread_t reporter;
    if (pthread_create(&reporter, NULL, reportStats, NULL) == 0) pthread_detach(reporter);
  }
  if (command.singlethread) {
    status = fuse_session_loop(session);
  } else {
    struct fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_clone_fd(loop, (unsigned)command.clone_fd);
    fuse_loop_cfg_set_max_threads(loop, settings.threads);
    fuse_loop_cfg_set_idle_threads(loop, settings.threads);
    status = fuse_session_loop_mt(session, loop);
    fuse_loop_cfg_destroy(loop);
  }
  fuse_session_unmount(session);
  // The counts since the last report, once more at the end: what a test that mounted
  // the share for one run reads once it is unmounted.
  if (settings.stats != NULL) writeStats();
handlers:
  fuse_remove_signal_handlers(session);
destroy:
  fuse_session_destroy(session);
done:
  free(command.mountpoint);
  free(connectionOptions);
  fuse_opt_free_args(&args);
  close(backingFd);
  return status == 0 ? 0 : 1;
}
