#include "hosts/window/screenshot.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string_view>
#include <vector>

#include "hosts/common/fit.h"
#include "hosts/common/png_file.h"
#include "hosts/common/quote.h"
#include "hosts/common/signals_blocked.h"

namespace window {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The value of `XDG_PICTURES_DIR="..."` in user-dirs.dirs, with $HOME
// expanded and the shell's backslash escapes undone; "" when the line is
// not there or names neither $HOME/... nor an absolute path.
std::string PicturesFromUserDirs(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  constexpr std::string_view kKey = "XDG_PICTURES_DIR=";
  std::string found;
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0)
      continue;
    std::string_view value(line);
    value.remove_prefix(start + kKey.size());
    if (value.size() < 2 || value.front() != '"')
      continue;
    value.remove_prefix(1);
    std::string path;
    bool closed = false;
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '"') {
        closed = true;
        break;
      }
      if (value[i] == '\\' && i + 1 < value.size())
        ++i;
      path.push_back(value[i]);
    }
    if (!closed)
      continue;
    if (path.rfind("$HOME", 0) == 0 && (path.size() == 5 || path[5] == '/')) {
      if (home.empty())
        continue;
      path.replace(0, 5, home);
    } else if (path.empty() || path[0] != '/') {
      continue;
    }
    while (path.size() > 1 && path.back() == '/')
      path.pop_back();
    found = path;  // the last line counts, as when the shell reads the file
  }
  return found;
}

// The signals that end the program wait while the file is made, so that
// neither a half-written file nor the temporary one is left behind.
constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

std::string PicturesDir(const std::function<const char*(const char*)>& env) {
  const auto value = [&](const char* name) {
    const char* v = env(name);
    return std::string(v != nullptr ? v : "");
  };
  if (std::string named = value("XDG_PICTURES_DIR"); IsDirectory(named))
    return named;
  const std::string home = value("HOME");
  std::string config = value("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty())
    config = home + "/.config";
  if (!config.empty()) {
    // A pictures folder set to the home folder itself is switched off.
    std::string listed = PicturesFromUserDirs(config + "/user-dirs.dirs", home);
    if (listed != home && IsDirectory(listed))
      return listed;
  }
  std::vector<char> cwd(4096);
  if (::getcwd(cwd.data(), cwd.size()) != nullptr)
    return cwd.data();
  return ".";
}

std::string ScreenshotName(std::time_t when, int attempt) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  std::string name = std::string("farewell-") + stamp;
  if (attempt > 1)
    name += "-" + std::to_string(attempt);
  return name + ".png";
}

std::string SaveScreenshot(const std::string& dir, std::time_t when, int width, int height,
                           const std::vector<uint8_t>& rgb, std::string* error) {
  if (width <= 0 || height <= 0 ||
      rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
    *error = "the window shows no picture";
    return "";
  }
  const hostkit::SignalsBlocked hold(kHeldSignals);
  std::string temp = dir + "/.farewell-screenshot-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    *error = dir + ": " + std::strerror(errno);
    return "";
  }
  // mkstemp makes the file private; a picture gets the usual permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, static_cast<mode_t>(0666 & ~mask));
  std::FILE* stream = ::fdopen(fd, "wb");
  if (stream == nullptr) {
    *error = dir + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return "";
  }
  errno = 0;
  const bool written = hostkit::WriteRgbPng(stream, width, height, rgb.data());
  const int write_error = errno;
  const bool closed = std::fclose(stream) == 0;
  if (!written || !closed) {
    const int reason = !written ? write_error : errno;
    *error = dir + ": " + std::strerror(reason != 0 ? reason : EIO);
    ::unlink(temp.c_str());
    return "";
  }
  // A hard link puts the whole file under its name, and fails rather than
  // replace a file that is there already.
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    std::string path = dir + "/" + ScreenshotName(when, attempt);
    if (::link(temp.c_str(), path.c_str()) == 0) {
      ::unlink(temp.c_str());
      return path;
    }
    if (errno == EEXIST)
      continue;
    // Where the file system has no hard links, a rename that replaces
    // nothing.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
      return path;
    if (errno == EEXIST)
      continue;
    *error = path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return "";
  }
  *error = dir + ": every screenshot name of this second is taken";
  ::unlink(temp.c_str());
  return "";
}

void TakeScreenshot(SDL_Window* window, int shown_width, int shown_height) {
  std::string error;
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  // The screen last presented, as the window lays it out.
  const hostkit::Layout layout =
      surface != nullptr ? hostkit::ComputeLayout(surface->w, surface->h, shown_width, shown_height)
                         : hostkit::Layout{};
  std::vector<uint8_t> rgb;
  if (layout.width > 0 && layout.height > 0 &&
      (!SDL_MUSTLOCK(surface) || SDL_LockSurface(surface) == 0)) {
    rgb.resize(static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height) * 3);
    const uint8_t* origin = static_cast<const uint8_t*>(surface->pixels) +
                            static_cast<size_t>(layout.y) * static_cast<size_t>(surface->pitch) +
                            static_cast<size_t>(layout.x) * surface->format->BytesPerPixel;
    if (SDL_ConvertPixels(layout.width, layout.height, surface->format->format, origin,
                          surface->pitch, SDL_PIXELFORMAT_RGB24, rgb.data(), layout.width * 3) != 0)
      rgb.clear();
    if (SDL_MUSTLOCK(surface))
      SDL_UnlockSurface(surface);
  }
  const std::string dir = PicturesDir([](const char* name) { return std::getenv(name); });
  const std::string path =
      SaveScreenshot(dir, std::time(nullptr), layout.width, layout.height, rgb, &error);
  std::string line = path.empty() ? "farewell: could not save a screenshot: " + error
                                  : "farewell: screenshot saved as " + path;
  line = hostkit::Printable(line) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace window
