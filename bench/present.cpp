// farewell-bench-present: the window host's floor. A minimal Xlib client
// that opens a window of the host's size and presents the rectangles the
// host presented in one run, each at the moment after its own start at
// which the host's came, from pixels made once before the first, the way
// SDL presents on X: one XShmPutImage from shared memory, then one XSync.
// Nothing is scaled, compared or converted.
//
//   farewell-bench-present FILE
//
// FILE's first line is the window's width and height; each line after it
// one rectangle: "NANOSECONDS X Y WIDTH HEIGHT".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  if (argc != 2) {
    std::fprintf(stderr, "usage: farewell-bench-present FILE\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "r");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  int width = 0;
  int height = 0;
  if (std::fscanf(in, "%d %d", &width, &height) != 2 || width <= 0 || height <= 0)
    return 1;
  struct Present {
    long long at_ns;
    int x, y, width, height;
  };
  std::vector<Present> presents;
  Present p{};
  while (std::fscanf(in, "%lld %d %d %d %d", &p.at_ns, &p.x, &p.y, &p.width, &p.height) == 5)
    presents.push_back(p);
  std::fclose(in);

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr || XShmQueryExtension(display) == False) {
    std::fprintf(stderr, "farewell-bench-present: no X server with MIT-SHM\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, 0, 0);
  XStoreName(display, window, "farewell");
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  XEvent event{};
  do {
    XWindowEvent(display, window, StructureNotifyMask, &event);
  } while (event.type != MapNotify);

  XShmSegmentInfo segment{};
  XImage* image =
      XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                      static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (image == nullptr)
    return 1;
  segment.shmid = shmget(
      IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height),
      IPC_CREAT | 0600);
  if (segment.shmid < 0)
    return 1;
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  XShmAttach(display, &segment);
  XSync(display, False);
  shmctl(segment.shmid, IPC_RMID, nullptr);
  // The pixels, made once: a grey ramp across, as lit as the portrait.
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(
        image->data + static_cast<size_t>(y) * static_cast<size_t>(image->bytes_per_line));
    for (int x = 0; x < width; ++x) {
      const uint32_t level = static_cast<uint32_t>(64 + 128 * x / width);
      row[x] = level << 16 | level << 8 | level;
    }
  }
  const GC gc = XCreateGC(display, window, 0, nullptr);

  const long long base = static_cast<long long>(start.tv_sec) * 1'000'000'000 + start.tv_nsec;
  for (const Present& r : presents) {
    const long long due = base + r.at_ns;
    const timespec when{static_cast<time_t>(due / 1'000'000'000),
                        static_cast<long>(due % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
    XShmPutImage(display, window, gc, image, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.width),
                 static_cast<unsigned>(r.height), False);
    XSync(display, False);
  }
  XShmDetach(display, &segment);
  XSync(display, False);
  XDestroyImage(image);
  shmdt(segment.shmaddr);
  XFreeGC(display, gc);
  XCloseDisplay(display);
  return 0;
}
