#include "hosts/common/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "hosts/common/clock.h"
#include "hosts/common/signals_blocked.h"
#include "platform/machine.h"

namespace hostkit {

// A temporary file with a name, not yet renamed or removed, in the list the
// signal handler walks: its name in a directory the output holds open, so
// that it is found there even when the directory has been moved.
struct PendingTemporary {
  int directory = -1;
  std::string name;
  std::atomic<PendingTemporary*> next{nullptr};
};

// A descriptor behind a stdio stream, which keeps the first error a write
// met, so that a failure can be told with its reason however late.
struct WriteCookie {
  int fd;
  bool owns_fd;             // closed with the stream (Direct); else the output's (Replace)
  bool discarding = false;  // what is still buffered goes nowhere
  int failure = 0;
};

namespace {

constexpr int kCleanedUpSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// How long a file written in place waits for another program that has it
// locked (flock) before the run gives up on it.
constexpr int kLockWaitSeconds = 10;

// Every named temporary file that exists. The list is changed only with the
// signals that walk it blocked, so a handler always finds it whole.
std::atomic<PendingTemporary*> pending_head{nullptr};

void RemovePendingAndReraise(int sig) {
  for (PendingTemporary* p = pending_head.load(); p != nullptr; p = p->next.load())
    ::unlinkat(p->directory, p->name.c_str(), 0);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Holds off the signals whose handler walks the list.
class CleanupSignalsBlocked : public SignalsBlocked {
 public:
  CleanupSignalsBlocked() : SignalsBlocked(kCleanedUpSignals) {}
};

// Signals the process ignores (as under nohup) stay ignored.
void InstallSignalCleanup() {
  static const bool installed = [] {
    for (int sig : kCleanedUpSignals) {
      struct sigaction action {};
      if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
        continue;
      action = {};
      action.sa_handler = RemovePendingAndReraise;
      sigemptyset(&action.sa_mask);
      ::sigaction(sig, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

void Track(PendingTemporary* node) {
  CleanupSignalsBlocked blocked;
  node->next.store(pending_head.load());
  pending_head.store(node);
}

void Untrack(PendingTemporary* node) {
  CleanupSignalsBlocked blocked;
  std::atomic<PendingTemporary*>* link = &pending_head;
  while (PendingTemporary* p = link->load()) {
    if (p == node) {
      link->store(p->next.load());
      return;
    }
    link = &p->next;
  }
}

// The descriptor that "-", /dev/stdout, /dev/stderr and /dev/fd/N name, or
// -1 for any other name.
int NamedDescriptor(std::string_view path) {
  if (path == "-" || path == "/dev/stdout")
    return STDOUT_FILENO;
  if (path == "/dev/stderr")
    return STDERR_FILENO;
  constexpr std::string_view kFd = "/dev/fd/";
  if (!path.starts_with(kFd) || path.size() == kFd.size() || path.size() > kFd.size() + 9)
    return -1;
  int fd = -1;
  const char* end = path.data() + path.size();
  const auto [ptr, ec] = std::from_chars(path.data() + kFd.size(), end, fd);
  return ec == std::errc() && ptr == end ? fd : -1;
}

std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name a path stands for once its last component is no symbolic link:
// each link followed, relative to the directory it is in, as open(2) would.
// 0, or the error number (ELOOP).
int FollowLinks(const std::string& path, std::string& target) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  target = path;
  for (int followed = 0; followed <= kMaxLinks; ++followed) {
    struct stat found {};
    if (::lstat(target.c_str(), &found) != 0 || !S_ISLNK(found.st_mode))
      return 0;
    std::string text(static_cast<size_t>(found.st_size > 0 ? found.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(target.c_str(), text.data(), text.size());
    if (n < 0)
      return errno;
    text.resize(static_cast<size_t>(n));
    const bool from_here = text.starts_with('/') || target.find('/') == std::string::npos;
    target = from_here ? text : DirName(target) + "/" + text;
  }
  return ELOOP;
}

// ".NAME.XXXXXX" with six random letters or digits (NAME already cut to
// fit).
std::string TemporaryName(const std::string& base) {
  constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // No randomness to be had: the clock and the process make the name,
    // and a name taken is tried again.
    static unsigned long counter = 0;
    unsigned long mixed = static_cast<unsigned long>(MonotonicNs()) ^
                          (static_cast<unsigned long>(::getpid()) << 20) ^
                          (++counter * 2654435761u);
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(mixed);
      mixed = mixed * 6364136223846793005u + 1442695040888963407u;
    }
  }
  std::string name = "." + base + ".";
  for (const unsigned char b : bytes)
    name.push_back(kLetters[b % kLetters.size()]);
  return name;
}

ssize_t CookieWrite(void* cookie, const char* data, size_t size) {
  auto* out = static_cast<WriteCookie*>(cookie);
  if (out->discarding)
    return static_cast<ssize_t>(size);
  if (const int failure = pc::WriteAll(out->fd, data, size)) {
    if (out->failure == 0)
      out->failure = failure;
    errno = failure;
    return 0;  // stdio's sign of a failed write
  }
  return static_cast<ssize_t>(size);
}

// A file that seeks (the temporary, a regular file named directly) lets a
// writer go back over what it wrote, as a video's muxer does to fill in its
// index and length at the end; a pipe or a terminal refuses (ESPIPE).
int CookieSeek(void* cookie, off64_t* offset, int whence) {
  auto* out = static_cast<WriteCookie*>(cookie);
  const off_t at = ::lseek(out->fd, static_cast<off_t>(*offset), whence);
  if (at < 0)
    return -1;
  *offset = at;
  return 0;
}

int CookieClose(void* cookie) {
  auto* out = static_cast<WriteCookie*>(cookie);
  const int closed = out->owns_fd ? ::close(out->fd) : 0;
  delete out;
  return closed;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Does nothing: SIGALRM only ends a wait for a lock.
void WakeFromLockWait(int /*sig*/) {}

// Takes the lock of a file written in place (flock, the lock programs that
// rewrite a file whole take), waiting up to kLockWaitSeconds for another
// program that holds it. 0, EWOULDBLOCK when the wait ran out, or another
// error number. A file system that has no such locks writes without one.
int LockFile(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
    return 0;
  if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP)
    return 0;
  if (errno != EWOULDBLOCK)
    return errno;
  // A blocking flock that a timer interrupts: the wait shows in /proc/locks
  // as the waiting lock it is.
  struct sigaction wake {};
  wake.sa_handler = WakeFromLockWait;
  sigemptyset(&wake.sa_mask);
  struct sigaction previous {};
  ::sigaction(SIGALRM, &wake, &previous);
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigset_t mask;
  ::sigprocmask(SIG_UNBLOCK, &alarm, &mask);
  struct itimerval timer {};
  struct itimerval previous_timer {};
  timer.it_value.tv_sec = kLockWaitSeconds;
  ::setitimer(ITIMER_REAL, &timer, &previous_timer);
  const pc::Nanoseconds deadline =
      MonotonicNs() + pc::Nanoseconds{kLockWaitSeconds} * 1'000'000'000;
  int failure = 0;
  while (::flock(fd, LOCK_EX) != 0) {
    failure = errno;
    if (failure != EINTR)
      break;
    if (MonotonicNs() >= deadline) {
      failure = EWOULDBLOCK;
      break;
    }
    failure = 0;
  }
  const struct itimerval stop {};
  ::setitimer(ITIMER_REAL, &stop, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  if (previous_timer.it_value.tv_sec != 0 || previous_timer.it_value.tv_usec != 0)
    ::setitimer(ITIMER_REAL, &previous_timer, nullptr);
  return failure;
}

}  // namespace

OutputFile::~OutputFile() {
  Discard();
}

bool OutputFile::Fail(int error_number, std::string* error) {
  if (error != nullptr)
    *error = path_ + ": " + std::strerror(error_number);
  return false;
}

std::string OutputFile::WriteError() {
  int failure = cookie_ != nullptr ? cookie_->failure : 0;
  if (failure == 0 && stream_ != nullptr) {
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_))
      failure = cookie_ != nullptr && cookie_->failure != 0 ? cookie_->failure : errno;
  }
  return path_ + ": " + std::strerror(failure != 0 ? failure : EIO);
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Discard();
  path_ = path;
  identity_ = {};
  shared_ = false;
  if (path.empty())
    return Fail(ENOENT, error);
  if (const int named = NamedDescriptor(path); named >= 0) {
    const int fd = ::fcntl(named, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
      return Fail(errno, error);
    return OpenDescriptor(fd, error);
  }
  struct stat found {};
  if (::stat(path.c_str(), &found) == 0)
    return OpenExisting(found, error);
  if (errno != ENOENT)
    return Fail(errno, error);
  // A name still to be made, maybe where a symbolic link points.
  std::string target;
  if (const int failure = FollowLinks(path, target))
    return Fail(failure, error);
  if (const int failure = OpenTemporary(target, nullptr))
    return Fail(failure, error);
  struct stat directory {};
  if (::fstat(directory_, &directory) == 0)
    identity_ = {directory.st_dev, directory.st_ino, BaseName(target)};
  return true;
}

bool OutputFile::OpenExisting(const struct stat& found, std::string* error) {
  if (S_ISDIR(found.st_mode))
    return Fail(EISDIR, error);
  if (!S_ISREG(found.st_mode)) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
      return Fail(errno, error);
    return OpenDescriptor(fd, error);
  }
  identity_ = {found.st_dev, found.st_ino, ""};
  // The file's own name, where the temporary goes beside it. A name the
  // links do not lead to (a link of /proc to a file since removed) leaves
  // only writing the file in place.
  std::string target;
  struct stat at_target {};
  const bool named = FollowLinks(path_, target) == 0 && ::lstat(target.c_str(), &at_target) == 0 &&
                     S_ISREG(at_target.st_mode) && SameFile(at_target, found);
  const std::string& name = named ? target : path_;
  if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0)
    return Fail(errno, error);
  if (named && found.st_nlink == 1 && OpenTemporary(target, &found) == 0)
    return true;
  const int fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return Fail(errno, error);
  stream_ = ::open_memstream(&memory_, &memory_size_);
  if (stream_ == nullptr) {
    const int failure = errno;
    ::close(fd);
    return Fail(failure, error);
  }
  rewrite_fd_ = fd;
  way_ = Way::kRewrite;
  return true;
}

int OutputFile::OpenTemporary(const std::string& target, const struct stat* found) {
  const std::string directory = DirName(target);
  target_name_ = BaseName(target);
  // ".NAME.XXXXXX" must be a name the directory takes.
  long name_max = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  if (name_max < 16)
    name_max = 255;
  const size_t room = static_cast<size_t>(name_max) - 8;
  temporary_base_ = target_name_.substr(0, std::min(room, target_name_.size()));
  directory_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory_ < 0)
    return errno;
  {
    CleanupSignalsBlocked blocked;
    InstallSignalCleanup();
  }
  way_ = Way::kReplace;
  // A file with no name until the output is put in place, so that a run
  // ended however (even by SIGKILL) leaves nothing behind; where the file
  // system has no such files, a named one from the start.
  temporary_fd_ = ::openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  int failure = temporary_fd_ < 0 ? errno : 0;
  if (temporary_fd_ < 0 && (failure == EOPNOTSUPP || failure == EISDIR || failure == EINVAL)) {
    failure = 0;
    if (!NameTemporary(&failure, [this](const char* name) {
          temporary_fd_ = ::openat(directory_, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
          return temporary_fd_ >= 0;
        }))
      temporary_fd_ = -1;
  }
  if (failure == 0 && found != nullptr) {
    // The file's owner, then its permissions (a change of owner clears
    // set-id bits, which a file rewritten loses anyway).
    struct stat made {};
    if (::fstat(temporary_fd_, &made) != 0 ||
        ((made.st_uid != found->st_uid || made.st_gid != found->st_gid) &&
         ::fchown(temporary_fd_, found->st_uid, found->st_gid) != 0) ||
        ::fchmod(temporary_fd_, found->st_mode & 0777) != 0)
      failure = errno != 0 ? errno : EPERM;
  } else if (failure == 0) {
    // The temporary is private; a new file gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(temporary_fd_, static_cast<mode_t>(0666 & ~mask));
  }
  if (failure == 0 && !OpenStream(temporary_fd_, false))
    failure = errno != 0 ? errno : ENOMEM;
  if (failure != 0) {
    Discard();
    return failure;
  }
  std::setvbuf(stream_, nullptr, _IOFBF, size_t{1} << 16);
  return 0;
}

template <class Make>
bool OutputFile::NameTemporary(int* failure, Make&& make) {
  auto pending = std::make_unique<PendingTemporary>();
  pending->directory = directory_;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Tracked from the moment it exists.
    CleanupSignalsBlocked blocked;
    pending->name = TemporaryName(temporary_base_);
    if (make(pending->name.c_str())) {
      Track(pending.get());
      pending_ = std::move(pending);
      return true;
    }
    if (errno != EEXIST) {
      *failure = errno;
      return false;
    }
  }
  *failure = EEXIST;
  return false;
}

bool OutputFile::OpenStream(int fd, bool owns_fd) {
  auto* cookie = new WriteCookie{fd, owns_fd};
  stream_ = ::fopencookie(cookie, "w",
                          cookie_io_functions_t{nullptr, CookieWrite, CookieSeek, CookieClose});
  if (stream_ == nullptr) {
    cookie->owns_fd = false;
    CookieClose(cookie);
    return false;
  }
  cookie_ = cookie;
  return true;
}

bool OutputFile::OpenDescriptor(int fd, std::string* error) {
  struct stat found {};
  if (::fstat(fd, &found) != 0 || S_ISDIR(found.st_mode) ||
      (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    const int failure = S_ISDIR(found.st_mode) ? EISDIR : EBADF;
    ::close(fd);
    return Fail(failure, error);
  }
  identity_ = {found.st_dev, found.st_ino, ""};
  shared_ = S_ISCHR(found.st_mode);
  way_ = Way::kDirect;
  if (!OpenStream(fd, true)) {
    const int failure = errno;
    ::close(fd);
    return Fail(failure, error);
  }
  struct stat out {};
  if (::fstat(STDOUT_FILENO, &out) == 0 && SameFile(out, found))
    std::setvbuf(stream_, nullptr, _IOLBF, BUFSIZ);
  return true;
}

bool OutputFile::Finish(std::string* error) {
  if (stream_ == nullptr) {
    if (error != nullptr)
      *error = path_ + ": not open";
    return false;
  }
  errno = 0;
  const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
  int failure = cookie_ != nullptr ? cookie_->failure : 0;
  if (!written && failure == 0)
    failure = errno != 0 ? errno : EIO;
  const bool closed = std::fclose(stream_) == 0;
  if (failure == 0 && !closed)
    failure = errno;
  stream_ = nullptr;
  cookie_ = nullptr;
  // What replaces a file is on the disk before it takes the file's name, so
  // that a crash leaves the old file or the new one, never an empty one.
  if (failure == 0 && way_ == Way::kReplace && ::fsync(temporary_fd_) != 0 && errno != EINVAL)
    failure = errno;
  // Two programs writing one file in place take turns.
  if (failure == 0 && way_ == Way::kRewrite && rewrite_fd_ >= 0) {
    failure = LockFile(rewrite_fd_);
    if (failure == EWOULDBLOCK) {
      Discard();
      if (error != nullptr)
        *error = path_ + ": another program kept the file locked for " +
                 std::to_string(kLockWaitSeconds) + " s";
      return false;
    }
  }
  finished_ = true;
  if (failure == 0)
    return true;
  Discard();
  return Fail(failure, error);
}

bool OutputFile::Prepare(std::string* error) {
  int failure = 0;
  if (way_ == Way::kReplace && pending_ == nullptr && temporary_fd_ >= 0) {
    // The file with no name gets one beside the file it replaces.
    const std::string self = "/proc/self/fd/" + std::to_string(temporary_fd_);
    if (!NameTemporary(&failure, [this, &self](const char* name) {
          if (::linkat(AT_FDCWD, self.c_str(), directory_, name, AT_SYMLINK_FOLLOW) == 0)
            return true;
          // Without /proc, a program allowed to may link the descriptor
          // itself.
          if (errno == ENOENT || errno == ENOTDIR)
            return ::linkat(temporary_fd_, "", directory_, name, AT_EMPTY_PATH) == 0;
          return false;
        }))
      return Fail(failure, error);
  }
  if (way_ == Way::kRewrite && rewrite_fd_ >= 0 && memory_size_ > 0) {
    // Room for the whole output, reserved before the old one is touched:
    // a full disk leaves the file as it was.
    if (::fallocate(rewrite_fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(memory_size_)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
      return Fail(errno, error);
  }
  return true;
}

bool OutputFile::Put(std::string* error) {
  finished_ = false;
  int failure = 0;
  switch (way_) {
    case Way::kReplace:
      if (pending_ == nullptr)
        return true;
      if (::renameat(directory_, pending_->name.c_str(), directory_, target_name_.c_str()) != 0) {
        failure = errno;
        ::unlinkat(directory_, pending_->name.c_str(), 0);
      }
      Untrack(pending_.get());
      pending_.reset();
      break;
    case Way::kRewrite: {
      if (rewrite_fd_ < 0)
        return true;
      // Where the room could not be reserved beforehand, the file system
      // reserves it now, and a failure gives the file back its old size.
      struct stat old {};
      if (::fstat(rewrite_fd_, &old) != 0)
        failure = errno;
      if (failure == 0 && static_cast<off_t>(memory_size_) > old.st_size) {
        failure = ::posix_fallocate(rewrite_fd_, 0, static_cast<off_t>(memory_size_));
        if (failure == EOPNOTSUPP || failure == ENOSYS)
          failure = 0;
        else if (failure != 0)
          (void)::ftruncate(rewrite_fd_, old.st_size);
      }
      // Written over the old output from its start, then cut to length.
      for (size_t done = 0; failure == 0 && done < memory_size_;) {
        const ssize_t n =
            ::pwrite(rewrite_fd_, memory_ + done, memory_size_ - done, static_cast<off_t>(done));
        if (n > 0)
          done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
          failure = errno;
        else if (n == 0)
          failure = EIO;
      }
      if (failure == 0 && ::ftruncate(rewrite_fd_, static_cast<off_t>(memory_size_)) != 0)
        failure = errno;
      if (::close(rewrite_fd_) != 0 && failure == 0)
        failure = errno;
      rewrite_fd_ = -1;
      std::free(memory_);
      memory_ = nullptr;
      memory_size_ = 0;
      break;
    }
    case Way::kDirect:
      break;
  }
  CloseTemporary();
  return failure == 0 || Fail(failure, error);
}

bool OutputFile::Commit(std::string* error) {
  if (!finished_ && !Finish(error))
    return false;
  // Once begun, the output is put in place whole before a signal can end
  // the process.
  CleanupSignalsBlocked blocked;
  if (!Prepare(error) || !Put(error)) {
    Discard();
    return false;
  }
  return true;
}

void OutputFile::CloseTemporary() {
  if (temporary_fd_ >= 0)
    ::close(temporary_fd_);
  temporary_fd_ = -1;
  if (directory_ >= 0)
    ::close(directory_);
  directory_ = -1;
}

void OutputFile::Discard() {
  finished_ = false;
  if (cookie_ != nullptr)
    cookie_->discarding = true;
  if (stream_ != nullptr)
    std::fclose(stream_);
  stream_ = nullptr;
  cookie_ = nullptr;
  if (pending_ != nullptr) {
    ::unlinkat(directory_, pending_->name.c_str(), 0);
    Untrack(pending_.get());
    pending_.reset();
  }
  CloseTemporary();
  if (rewrite_fd_ >= 0)
    ::close(rewrite_fd_);
  rewrite_fd_ = -1;
  std::free(memory_);
  memory_ = nullptr;
  memory_size_ = 0;
}

OutputFile* OutputFiles::Open(const std::string& path, std::string* error,
                              BesideStdout beside_stdout) {
  auto file = std::make_unique<OutputFile>();
  if (!file->Open(path, error))
    return nullptr;
  if (!file->shared()) {
    // Standard output, however it is named (a link, a hard link, the
    // descriptor's own name), is one more file the run writes.
    struct stat out {};
    if (beside_stdout == BesideStdout::kRefused && ::fstat(STDOUT_FILENO, &out) == 0 &&
        file->identity() == OutputFile::Identity{out.st_dev, out.st_ino, ""}) {
      *error = path + ": the same file as standard output, where the show writes its own lines";
      return nullptr;
    }
    for (const auto& other : files_) {
      if (other->identity() == file->identity()) {
        *error = path == other->path()
                     ? path + ": named for two outputs"
                     : path + ": the same file as " + other->path() + ", named for another output";
        return nullptr;
      }
    }
  }
  files_.push_back(std::move(file));
  return files_.back().get();
}

bool OutputFiles::Commit(std::string* error) {
  for (auto& file : files_) {
    if (!file->Finish(error)) {
      files_.clear();
      return false;
    }
  }
  // From the first file put in place to the last, no signal ends the
  // process: a SIGTERM meanwhile waits, and ends it once every file is in
  // place. Whatever could fail (a name for a temporary, room on the disk)
  // is done for every file before the first is touched.
  CleanupSignalsBlocked blocked;
  for (auto& file : files_) {
    if (!file->Prepare(error)) {
      files_.clear();
      return false;
    }
  }
  for (auto& file : files_) {
    if (!file->Put(error)) {
      files_.clear();
      return false;
    }
  }
  return true;
}

}  // namespace hostkit
