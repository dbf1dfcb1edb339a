#include "cli/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <random>

#include "cli/command.h"

namespace pixmora::cli {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// The named temporaries that a SIGINT or SIGTERM must not leave behind, one slot per output being
// written (the thumbnail command writes one per job at once). A signal handler can reach nothing
// else, so the slots are process-wide; each is claimed and released through a lock-free atomic.
// A file that finds every slot taken goes unguarded (only when more outputs than slots are open).
constexpr int kPendingSlots = 64;
enum : int { kSlotFree = 0, kSlotFilling = 1, kSlotPending = 2 };
struct TPendingSlot {
  std::atomic<int> State{kSlotFree};
  char Name[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);
// Initialised by the compiler: a start-up loop would touch a page of memory per slot in every run.
constinit TPendingSlot gPending[kPendingSlots]{};

extern "C" void RemovePendingAndDie(int sig) {
  for (TPendingSlot& slot : gPending)
    if (slot.State.load() == kSlotPending) ::unlink(slot.Name);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The slot that now guards name, or -1.
int SetPending(const std::string& name) {
  static const bool installed = [] {
    for (const int sig : {SIGINT, SIGTERM}) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      struct sigaction sa {};
      sa.sa_handler = RemovePendingAndDie;
      sigemptyset(&sa.sa_mask);
      ::sigaction(sig, &sa, nullptr);
    }
    return true;
  }();
  (void)installed;
  if (name.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    int expected = kSlotFree;
    if (!gPending[i].State.compare_exchange_strong(expected, kSlotFilling)) continue;
    std::memcpy(gPending[i].Name, name.c_str(), name.size() + 1);
    gPending[i].State.store(kSlotPending);
    return i;
  }
  return -1;
}

void ClearPending(int& slot) {
  if (slot >= 0) gPending[slot].State.store(kSlotFree);
  slot = -1;
}

// Holds SIGINT and SIGTERM back while a name exists that the handler does not know of.
class TSignalsHeld {
 public:
  TSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &set, &fOld);
  }
  ~TSignalsHeld() { ::sigprocmask(SIG_SETMASK, &fOld, nullptr); }
  TSignalsHeld(const TSignalsHeld&) = delete;
  TSignalsHeld& operator=(const TSignalsHeld&) = delete;

 private:
  sigset_t fOld;
};

// A short name beside the target, whatever the target's own length.
std::string TempName(const std::string& dir, std::mt19937_64& rng) {
  char name[32];
  std::snprintf(name, sizeof name, ".px%012llx.tmp", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
  return dir == "." ? std::string(name) : dir + "/" + name;
}

void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

TAtomicFile::TAtomicFile(std::string Path, std::optional<mode_t> Mode, TDurability Durability)
    : fPath(std::move(Path)), fMode(Mode), fDurability(Durability) {
  const std::size_t slash = fPath.rfind('/');
  const std::string base = slash == std::string::npos ? fPath : fPath.substr(slash + 1);
  if (base.empty()) throw EFailure(fPath + ": not a file name");
  fDir = slash == std::string::npos ? "." : slash == 0 ? "/" : fPath.substr(0, slash);

  // An unnamed file gets its name through /proc at Commit; without /proc the named path serves.
  if (::access("/proc/self/fd", X_OK) == 0) fFd = ::open(fDir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  else errno = EOPNOTSUPP;
  if (fFd >= 0) {
    fUnnamed = true;
  } else {
    // Only a file system without unnamed files falls back; a missing or closed folder fails here.
    const int err = errno;
    if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL)
      throw EFailure(fPath + ": cannot create the output file: " + ErrnoText(err));
    std::random_device seed;
    std::mt19937_64 rng((static_cast<uint64_t>(seed()) << 32) ^ static_cast<uint64_t>(getpid()));
    for (int attempt = 0; attempt < 100 && fFd < 0; ++attempt) {
      const TSignalsHeld held;
      fTempPath = TempName(fDir, rng);
      fFd = ::open(fTempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fFd >= 0) fPendingSlot = SetPending(fTempPath);
      else if (errno != EEXIST) throw EFailure(fPath + ": cannot create the output file: " + ErrnoText(errno));
    }
    if (fFd < 0) throw EFailure(fPath + ": cannot create a temporary file next to it");
  }
  fBuf = std::make_unique<TFdBuf>(fFd);
  fStream.rdbuf(fBuf.get());
}

TAtomicFile::~TAtomicFile() {
  if (fCommitted) return;
  if (fFd >= 0) ::close(fFd);
  if (!fTempPath.empty()) {
    ::unlink(fTempPath.c_str());
    ClearPending(fPendingSlot);
  }
}

void TAtomicFile::FailWrite(int Err) { throw EFailure(fPath + ": write error: " + ErrnoText(Err)); }

void TAtomicFile::Commit() {
  fStream.flush();
  if (!fStream || fBuf->Error() != 0) FailWrite(fBuf->Error() != 0 ? fBuf->Error() : EIO);
  if (fMode) {
    if (::fchmod(fFd, *fMode) != 0) throw EFailure(fPath + ": cannot set the file's mode: " + ErrnoText(errno));
  } else {
    // A replaced file keeps its mode: a private output stays private.
    struct stat old {};
    if (::stat(fPath.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fFd, old.st_mode & 0777) != 0)
      throw EFailure(fPath + ": cannot keep the mode of the replaced file: " + ErrnoText(errno));
  }
  // Without the syncs the rename still replaces the file in one step for every reader, and a killed
  // run still leaves nothing; only a crash of the whole system before the kernel writes the data back
  // can leave an empty or cut-off file under the new name. A regenerable file's readers (a thumbnail
  // cache's) take such a file for a missing one and make it again.
  const bool synced = fDurability == TDurability::Synced;
  if (synced && ::fsync(fFd) != 0 && errno != EINVAL) FailWrite(errno);
  {
    const TSignalsHeld held;
    if (fUnnamed) {
      // Linked under a temporary name, then renamed, so that an existing output is replaced in one step.
      std::random_device seed;
      std::mt19937_64 rng((static_cast<uint64_t>(seed()) << 32) ^ static_cast<uint64_t>(getpid()));
      const std::string self = "/proc/self/fd/" + std::to_string(fFd);
      for (int attempt = 0; attempt < 100; ++attempt) {
        fTempPath = TempName(fDir, rng);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, fTempPath.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
        const int err = errno;
        fTempPath.clear();
        if (err != EEXIST) throw EFailure(fPath + ": cannot create the output file: " + ErrnoText(err));
      }
      if (fTempPath.empty()) throw EFailure(fPath + ": cannot create a temporary file next to it");
      fPendingSlot = SetPending(fTempPath);
    }
    const int fd = fFd;
    fFd = -1;
    if (::close(fd) != 0) FailWrite(errno);
    if (::rename(fTempPath.c_str(), fPath.c_str()) != 0)
      throw EFailure(fPath + ": cannot replace the output file: " + ErrnoText(errno));
    fTempPath.clear();
    ClearPending(fPendingSlot);
  }
  if (synced) SyncFolder(fDir);
  fCommitted = true;
}

bool TAtomicFile::TFdBuf::WriteAll(const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fFd, p, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      fError = errno;
      return false;
    }
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

bool TAtomicFile::TFdBuf::Drain() {
  const auto n = static_cast<std::size_t>(pptr() - pbase());
  setp(fBuffer.data(), fBuffer.data() + fBuffer.size());
  return fError == 0 && WriteAll(fBuffer.data(), n);
}

TAtomicFile::TFdBuf::int_type TAtomicFile::TFdBuf::overflow(int_type ch) {
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int TAtomicFile::TFdBuf::sync() { return Drain() ? 0 : -1; }

std::streamsize TAtomicFile::TFdBuf::xsputn(const char* s, std::streamsize n) {
  // Large blocks skip the buffer.
  if (n >= static_cast<std::streamsize>(fBuffer.size())) {
    if (!Drain() || !WriteAll(s, static_cast<std::size_t>(n))) return 0;
    return n;
  }
  return std::streambuf::xsputn(s, n);
}

}  // namespace pixmora::cli
