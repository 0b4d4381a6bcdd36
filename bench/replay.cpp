// farewell-bench-replay: the terminal host's floor. Writes again the bytes
// the host wrote in one run, each piece at the moment after its own start
// at which the host's came, and does nothing else: no screen to watch, no
// scaling, no comparing, no input.
//
//   farewell-bench-replay FILE
//
// FILE holds the pieces in order, each a line "NANOSECONDS STREAM LENGTH"
// and then LENGTH bytes; stream 0 goes to the controlling terminal (as the
// host's picture does), 1 to standard output.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  if (argc != 2) {
    std::fprintf(stderr, "usage: farewell-bench-replay FILE\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  struct Piece {
    long long at_ns;
    int stream;
    std::string bytes;
  };
  std::vector<Piece> pieces;
  long long at_ns = 0;
  int stream = 0;
  size_t length = 0;
  while (std::fscanf(in, "%lld %d %zu", &at_ns, &stream, &length) == 3 && std::fgetc(in) == '\n') {
    std::string bytes(length, '\0');
    if (std::fread(bytes.data(), 1, length, in) != length)
      return 1;
    pieces.push_back({at_ns, stream, std::move(bytes)});
  }
  std::fclose(in);
  const int tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
  if (tty < 0) {
    std::perror("/dev/tty");
    return 1;
  }
  const long long base = static_cast<long long>(start.tv_sec) * 1'000'000'000 + start.tv_nsec;
  for (const Piece& p : pieces) {
    const long long due = base + p.at_ns;
    const timespec when{static_cast<time_t>(due / 1'000'000'000),
                        static_cast<long>(due % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
    if (!WriteAll(p.stream == 0 ? tty : STDOUT_FILENO, p.bytes.data(), p.bytes.size()))
      return 1;
  }
  return 0;
}
