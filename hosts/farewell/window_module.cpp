#include "hosts/farewell/window_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "hosts/common/display_servers.h"
#include "hosts/window/module.h"

namespace app {
namespace {

// The directory the program runs from, with its slash (empty when the
// system does not tell).
std::string ProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path)
    return "";
  const std::string program(path, static_cast<size_t>(length));
  return program.substr(0, program.rfind('/') + 1);
}

// Where the module may be: beside the program, as in the build directory;
// where the installation puts it, relative to the program (so that a tree
// installed under any prefix finds its own), and at the installed path
// itself.
std::vector<std::string> ModulePaths() {
  std::vector<std::string> paths;
  const std::string directory = ProgramDirectory();
  if (!directory.empty()) {
    paths.push_back(directory + window::kModuleFile);
    paths.push_back(directory + FAREWELL_WINDOW_MODULE_RELATIVE_DIR "/" + window::kModuleFile);
  }
  paths.push_back(std::string(FAREWELL_WINDOW_MODULE_DIR "/") + window::kModuleFile);
  return paths;
}

}  // namespace

std::optional<int> RunWindow(const window::Settings& settings, std::string& error) {
  error.clear();
  if (hostkit::DisplayServerDrivers().empty())
    return std::nullopt;  // no display server named: nothing to load
  void* module = nullptr;
  for (const std::string& path : ModulePaths()) {
    if (::access(path.c_str(), F_OK) != 0)
      continue;
    // Loaded for good: the window's signal and display handlers live in
    // it until the program ends.
    module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module != nullptr)
      break;
    const char* why = ::dlerror();
    error = "the window host " + path + " could not be loaded" +
            (why != nullptr ? std::string(": ") + why : std::string());
    return std::nullopt;
  }
  if (module == nullptr) {
    error = std::string("the window host ") + window::kModuleFile + " is neither in " +
            FAREWELL_WINDOW_MODULE_DIR " nor beside the program";
    return std::nullopt;
  }
  auto* entry = reinterpret_cast<window::ModuleEntry>(::dlsym(module, window::kModuleEntry));
  if (entry == nullptr) {
    error = std::string("the window host has no ") + window::kModuleEntry;
    return std::nullopt;
  }
  const int status = entry(&settings);
  if (status == window::kNoWindow)
    return std::nullopt;
  return status;
}

}  // namespace app
