#include "hosts/farewell/window_module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "hosts/common/display_servers.h"
#include "hosts/common/program_dir.h"
#include "hosts/window/module.h"

namespace app {
namespace {

// Where the module may be: beside the program, as in the build directory;
// where the installation puts it, relative to the program (so that a tree
// installed under any prefix finds its own), and at the installed path
// itself.
std::vector<std::string> ModulePaths() {
  std::vector<std::string> paths;
  const std::string directory = hostkit::ProgramDirectory();
  if (!directory.empty()) {
    paths.push_back(directory + window::kModuleFile);
    paths.push_back(directory + FAREWELL_WINDOW_MODULE_RELATIVE_DIR "/" + window::kModuleFile);
  }
  paths.push_back(std::string(FAREWELL_WINDOW_MODULE_DIR "/") + window::kModuleFile);
  return paths;
}

// What an ELF file is built for: its class (32 or 64 bits), byte order and
// machine (e_machine).
struct ElfKind {
  unsigned char elf_class = 0;
  unsigned char data = 0;
  uint16_t machine = 0;
  bool operator==(const ElfKind&) const = default;
};

// nullopt when `path` cannot be read or is no ELF file.
std::optional<ElfKind> ReadElfKind(const std::string& path) {
  std::array<unsigned char, 20> header{};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  const ssize_t n = ::read(fd, header.data(), header.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(header.size()) || header[EI_MAG0] != ELFMAG0 ||
      header[EI_MAG1] != ELFMAG1 || header[EI_MAG2] != ELFMAG2 || header[EI_MAG3] != ELFMAG3)
    return std::nullopt;
  ElfKind kind;
  kind.elf_class = header[EI_CLASS];
  kind.data = header[EI_DATA];
  // e_machine, at byte 18 in both classes, in the file's own byte order.
  kind.machine = kind.data == ELFDATA2MSB ? static_cast<uint16_t>(header[18] << 8 | header[19])
                                          : static_cast<uint16_t>(header[19] << 8 | header[18]);
  return kind;
}

// The machine's name as people know it.
std::string MachineName(const ElfKind& kind) {
  std::string name;
  switch (kind.machine) {
    case EM_386:
      name = "x86 (32-bit)";
      break;
    case EM_X86_64:
      name = kind.elf_class == ELFCLASS32 ? "x32" : "x86-64";
      break;
    case EM_ARM:
      name = "ARM (32-bit)";
      break;
    case EM_AARCH64:
      name = "ARM64";
      break;
    case EM_RISCV:
      name = "RISC-V";
      break;
    case EM_PPC:
      name = "PowerPC (32-bit)";
      break;
    case EM_PPC64:
      name = kind.data == ELFDATA2LSB ? "POWER (little-endian)" : "POWER (big-endian)";
      break;
    case EM_S390:
      name = "s390x";
      break;
    case EM_MIPS:
      name = "MIPS";
      break;
    case 258:  // EM_LOONGARCH, which older headers lack
      name = "LoongArch";
      break;
    default:
      name = "ELF machine " + std::to_string(kind.machine);
      break;
  }
  if (kind.machine != EM_386 && kind.machine != EM_ARM && kind.machine != EM_PPC &&
      kind.machine != EM_X86_64 && kind.elf_class == ELFCLASS32)
    name += " (32-bit)";
  return name;
}

// Why the module at `path` could not be loaded: the loader's words, except
// where the module is built for another machine than the program, which
// the loader only calls "No such file or directory".
std::string WhyNotLoaded(const std::string& path, const char* loader_says) {
  const std::string start = "the window host " + path;
  const std::optional<ElfKind> module = ReadElfKind(path);
  const std::optional<ElfKind> program = ReadElfKind("/proc/self/exe");
  if (module.has_value() && program.has_value() && !(*module == *program))
    return start + " is built for " + MachineName(*module) + ", not for " + MachineName(*program) +
           " as this program is";
  if (!module.has_value() && ::access(path.c_str(), R_OK) == 0)
    return start + " is not a shared library";
  return start + " could not be loaded" +
         (loader_says != nullptr ? std::string(": ") + loader_says : std::string());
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
    error = WhyNotLoaded(path, ::dlerror());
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
