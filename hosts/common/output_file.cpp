#include "hosts/common/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "hosts/common/signals_blocked.h"
#include "platform/machine.h"

namespace hostkit {

// A temporary file not yet renamed or removed, in the list the signal
// handler walks.
struct PendingTemporary {
  std::string path;
  std::atomic<PendingTemporary*> next{nullptr};
};

// A descriptor written directly, behind a stdio stream.
struct DirectCookie {
  int fd;
  bool discarding = false;  // what is still buffered goes nowhere
};

namespace {

constexpr int kCleanedUpSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Every temporary file that exists. The list is changed only with the
// signals that walk it blocked, so a handler always finds it whole.
std::atomic<PendingTemporary*> pending_head{nullptr};

void RemovePendingAndReraise(int sig) {
  for (PendingTemporary* p = pending_head.load(); p != nullptr; p = p->next.load())
    ::unlink(p->path.c_str());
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

ssize_t DirectWrite(void* cookie, const char* data, size_t size) {
  auto* direct = static_cast<DirectCookie*>(cookie);
  if (direct->discarding)
    return static_cast<ssize_t>(size);
  if (const int failure = pc::WriteAll(direct->fd, data, size)) {
    errno = failure;
    return 0;  // stdio's sign of a failed write
  }
  return static_cast<ssize_t>(size);
}

int DirectClose(void* cookie) {
  auto* direct = static_cast<DirectCookie*>(cookie);
  const int closed = ::close(direct->fd);
  delete direct;
  return closed;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
  if (::stat(DirName(target).c_str(), &directory) == 0)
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
  std::string base = BaseName(target);
  // ".NAME.XXXXXX" must be a name the directory takes.
  long name_max = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  if (name_max < 16)
    name_max = 255;
  const size_t room = static_cast<size_t>(name_max) - 8;
  if (base.size() > room)
    base.resize(room);
  auto pending = std::make_unique<PendingTemporary>();
  pending->path = (target.find('/') == std::string::npos ? std::string() : directory + "/") + "." +
                  base + ".XXXXXX";
  int fd = -1;
  {
    // Tracked from the moment it exists.
    CleanupSignalsBlocked blocked;
    InstallSignalCleanup();
    fd = ::mkostemp(pending->path.data(), O_CLOEXEC);
    if (fd < 0)
      return errno;
    Track(pending.get());
  }
  int failure = 0;
  if (found != nullptr) {
    // The file's owner, then its permissions (a change of owner clears
    // set-id bits, which a file rewritten loses anyway).
    struct stat made {};
    if (::fstat(fd, &made) != 0 ||
        ((made.st_uid != found->st_uid || made.st_gid != found->st_gid) &&
         ::fchown(fd, found->st_uid, found->st_gid) != 0) ||
        ::fchmod(fd, found->st_mode & 0777) != 0)
      failure = errno != 0 ? errno : EPERM;
  } else {
    // mkstemp makes the file private; a new file gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, static_cast<mode_t>(0666 & ~mask));
  }
  if (failure == 0) {
    stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr)
      failure = errno;
  }
  if (failure != 0) {
    ::close(fd);
    ::unlink(pending->path.c_str());
    Untrack(pending.get());
    return failure;
  }
  target_ = target;
  pending_ = std::move(pending);
  way_ = Way::kReplace;
  return 0;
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
  auto* cookie = new DirectCookie{fd};
  stream_ =
      ::fopencookie(cookie, "w", cookie_io_functions_t{nullptr, DirectWrite, nullptr, DirectClose});
  if (stream_ == nullptr) {
    const int failure = errno;
    DirectClose(cookie);
    return Fail(failure, error);
  }
  direct_ = cookie;
  way_ = Way::kDirect;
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
  const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
  int failure = written ? 0 : (errno != 0 ? errno : EIO);
  const bool closed = std::fclose(stream_) == 0;
  if (failure == 0 && !closed)
    failure = errno;
  stream_ = nullptr;
  direct_ = nullptr;
  finished_ = true;
  if (failure == 0)
    return true;
  Discard();
  return Fail(failure, error);
}

bool OutputFile::Commit(std::string* error) {
  if (!finished_ && !Finish(error))
    return false;
  finished_ = false;
  int failure = 0;
  switch (way_) {
    case Way::kReplace:
      if (pending_ == nullptr)
        return true;
      if (::rename(pending_->path.c_str(), target_.c_str()) != 0) {
        failure = errno;
        ::unlink(pending_->path.c_str());
      }
      Untrack(pending_.get());
      pending_.reset();
      break;
    case Way::kRewrite: {
      if (rewrite_fd_ < 0)
        return true;
      // Once begun, the file is written to its end before a signal can end
      // the process.
      CleanupSignalsBlocked blocked;
      if (::ftruncate(rewrite_fd_, 0) != 0)
        failure = errno;
      if (failure == 0)
        failure = pc::WriteAll(rewrite_fd_, memory_, memory_size_);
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
  return failure == 0 || Fail(failure, error);
}

void OutputFile::Discard() {
  finished_ = false;
  if (direct_ != nullptr)
    direct_->discarding = true;
  if (stream_ != nullptr)
    std::fclose(stream_);
  stream_ = nullptr;
  direct_ = nullptr;
  if (pending_ != nullptr) {
    ::unlink(pending_->path.c_str());
    Untrack(pending_.get());
    pending_.reset();
  }
  if (rewrite_fd_ >= 0)
    ::close(rewrite_fd_);
  rewrite_fd_ = -1;
  std::free(memory_);
  memory_ = nullptr;
  memory_size_ = 0;
}

OutputFile* OutputFiles::Open(const std::string& path, std::string* error) {
  auto file = std::make_unique<OutputFile>();
  if (!file->Open(path, error))
    return nullptr;
  if (!file->shared()) {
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
  for (auto& file : files_) {
    if (!file->Commit(error)) {
      files_.clear();
      return false;
    }
  }
  return true;
}

}  // namespace hostkit
