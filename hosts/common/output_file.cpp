#include "hosts/common/output_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace hostkit {
namespace {

// The temporary files not yet committed or discarded, for the signal
// handler. Each slot points at the path of a live OutputFile.
std::array<std::atomic<const char*>, 64> pending_paths{};

void RemovePendingAndReraise(int sig) {
  for (auto& slot : pending_paths) {
    if (const char* path = slot.load())
      ::unlink(path);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallSignalCleanup() {
  static const bool installed = [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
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

void Track(const std::string& path) {
  for (auto& slot : pending_paths) {
    const char* expected = nullptr;
    if (slot.compare_exchange_strong(expected, path.c_str()))
      return;
  }
}

void Untrack(const std::string& path) {
  for (auto& slot : pending_paths) {
    const char* expected = path.c_str();
    if (slot.compare_exchange_strong(expected, nullptr))
      return;
  }
}

}  // namespace

OutputFile::~OutputFile() {
  Discard();
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), stream_(std::exchange(other.stream_, nullptr)) {
  Untrack(other.temp_path_);
  temp_path_ = std::move(other.temp_path_);
  other.temp_path_.clear();
  if (!temp_path_.empty())
    Track(temp_path_);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    Discard();
    path_ = std::move(other.path_);
    Untrack(other.temp_path_);
    temp_path_ = std::move(other.temp_path_);
    other.temp_path_.clear();
    if (!temp_path_.empty())
      Track(temp_path_);
    stream_ = std::exchange(other.stream_, nullptr);
  }
  return *this;
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Discard();
  path_ = path;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    *error = path + ": " + std::strerror(EISDIR);
    return false;
  }
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  temp_path_ = name.data();
  InstallSignalCleanup();
  Track(temp_path_);
  // mkstemp makes the file private; give it the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, static_cast<mode_t>(0666 & ~mask));
  stream_ = ::fdopen(fd, "wb");
  if (stream_ == nullptr) {
    *error = path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(temp_path_.c_str());
    Untrack(temp_path_);
    temp_path_.clear();
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (stream_ == nullptr) {
    *error = path_ + ": not open";
    return false;
  }
  const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const int saved = errno;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!written || !closed) {
    *error = path_ + ": " + std::strerror(written ? errno : saved);
    ::unlink(temp_path_.c_str());
    Untrack(temp_path_);
    temp_path_.clear();
    return false;
  }
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    *error = path_ + ": " + std::strerror(errno);
    ::unlink(temp_path_.c_str());
    Untrack(temp_path_);
    temp_path_.clear();
    return false;
  }
  Untrack(temp_path_);
  temp_path_.clear();
  return true;
}

void OutputFile::Discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    Untrack(temp_path_);
    temp_path_.clear();
  }
}

}  // namespace hostkit
