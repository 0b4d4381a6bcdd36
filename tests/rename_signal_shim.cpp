// rename_signal_shim.cpp -- loaded into a program under test (LD_PRELOAD):
// the Nth rename it makes (FAREWELL_TEST_SIGNAL_AT_RENAME=N) first sends
// the program SIGTERM, as a user would while it puts its files in place.
#include <dlfcn.h>
#include <signal.h>

#include <cstdlib>

namespace {

int renames = 0;

void Count() {
  const char* at = std::getenv("FAREWELL_TEST_SIGNAL_AT_RENAME");
  if (at != nullptr && ++renames == std::atoi(at))
    ::raise(SIGTERM);
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  Count();
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  Count();
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return next(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  Count();
  static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return next(from_dir, from, to_dir, to, flags);
}
}
