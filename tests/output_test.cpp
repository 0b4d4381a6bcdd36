// farewell-record's output files, whatever their names stand for: missing
// names and regular files are replaced whole (through symbolic links,
// keeping permissions, owner and hard links), devices, FIFOs and standard
// output are written to directly, directories and files that may not be
// written are refused, no file is named for two outputs, and only the
// trace shares standard output with the show's lines.
//
// Every test runs in a mount namespace of its own, with a /dev of its own on
// a tmpfs, so that a fault could never turn the machine's /dev/null into a
// regular file. That takes root; without it the tests are skipped, saying
// why.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/process.h"

namespace {

using testing_support::ListDir;
using testing_support::MakeTempDir;
using testing_support::ReadAll;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::StartChild;
using testing_support::WaitChild;

const std::string kRecorderBin = FAREWELL_RECORD_BIN;
const std::string kFarewell = "\r\n  Tolmerix\r\n";
constexpr uid_t kNobody = 65534;
constexpr long kTmpfsMagic = 0x01021994;

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  const bool written =
      fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0)
    ::close(fd);
  ASSERT_TRUE(written) << path;
  ::chmod(path.c_str(), mode);
}

// A descriptor the test opened, closed when it goes.
struct Descriptor {
  explicit Descriptor(int opened) : fd(opened) {}
  ~Descriptor() {
    if (fd >= 0)
      ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

// A trace with each line the show wrote to standard output (an `out`
// event's hex bytes) put before the event's own line.
std::string WithTheShowsLines(const std::string& trace) {
  std::string merged;
  for (size_t at = 0; at < trace.size();) {
    const size_t end = std::min(trace.find('\n', at), trace.size() - 1) + 1;
    const std::string line = trace.substr(at, end - at);
    const size_t out = line.find(" out ");
    if (out != std::string::npos) {
      for (size_t i = out + 5; i + 1 < line.size() && line[i] != '\n'; i += 2)
        merged.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    merged += line;
    at = end;
  }
  return merged;
}

struct stat Lstat(const std::string& path) {
  struct stat found {};
  if (::lstat(path.c_str(), &found) != 0)
    found.st_mode = 0;
  return found;
}

// Enters a mount namespace of this process's own, with a fresh tmpfs on
// /dev holding the null and full devices and the links to the standard
// descriptors. "" once done, else why it could not be.
std::string EnterPrivateDev() {
  if (::geteuid() != 0)
    return "needs root, for a mount namespace and device nodes of its own";
  if (::unshare(CLONE_NEWNS) != 0)
    return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  // Nothing mounted from here on reaches the machine's own namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making / private: ") + std::strerror(errno);
  if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755,size=1m") != 0)
    return std::string("a tmpfs on /dev: ") + std::strerror(errno);
  const mode_t mask = ::umask(0);
  const bool made = ::mknod("/dev/null", S_IFCHR | 0666, ::makedev(1, 3)) == 0 &&
                    ::mknod("/dev/full", S_IFCHR | 0666, ::makedev(1, 7)) == 0 &&
                    ::symlink("/proc/self/fd", "/dev/fd") == 0 &&
                    ::symlink("/proc/self/fd/1", "/dev/stdout") == 0 &&
                    ::symlink("/proc/self/fd/2", "/dev/stderr") == 0;
  ::umask(mask);
  if (!made)
    return std::string("device nodes in the private /dev: ") + std::strerror(errno);
  struct statfs dev {};
  if (::statfs("/dev", &dev) != 0 || dev.f_type != kTmpfsMagic)
    return "/dev is not the private tmpfs";
  return "";
}

class OutputPaths : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    why_not_ = EnterPrivateDev();
    if (!why_not_.empty())
      return;
    // A copy of the recorder that any user may run, wherever the build is.
    bin_dir_ = MakeTempDir();
    ::chmod(bin_dir_.c_str(), 0755);
    recorder_ = bin_dir_ + "/farewell-record";
    RunProcess({"/bin/cp", kRecorderBin, recorder_});
    // The video encoder it loads from beside itself, where the build made one.
    const std::string module =
        kRecorderBin.substr(0, kRecorderBin.rfind('/') + 1) + "farewell-record-video.so";
    if (::access(module.c_str(), R_OK) == 0)
      RunProcess({"/bin/cp", module, bin_dir_});
  }
  static void TearDownTestSuite() {
    if (!bin_dir_.empty())
      RunProcess({"/bin/rm", "-rf", bin_dir_});
  }

  void SetUp() override {
    if (!why_not_.empty())
      GTEST_SKIP() << "skipped: " << why_not_;
    ASSERT_EQ(::access(recorder_.c_str(), X_OK), 0);
    dir_ = MakeTempDir();
    ::chmod(dir_.c_str(), 0777);  // for the runs as another user
    // The trace of an Esc run, as written to a new file.
    const auto r = RunProcess({recorder_, "--key", "0:01", "--trace", dir_ + "/reference"});
    ASSERT_EQ(r.status, 0) << r.err;
    trace_ = ReadFile(dir_ + "/reference");
    ASSERT_NE(trace_.find(" exit 0\n"), std::string::npos);
    ::unlink((dir_ + "/reference").c_str());
  }
  void TearDown() override {
    if (!dir_.empty())
      RunProcess({"/bin/rm", "-rf", dir_});
  }

  // The recorder, Esc at once, with `args`; as the user nobody when
  // `as_nobody`.
  testing_support::ProcessResult Record(std::vector<std::string> args, bool as_nobody = false) {
    args.insert(args.begin(), {recorder_, "--key", "0:01"});
    return RunProcess(args, testing_support::StdoutTo::kPipe, {}, [as_nobody] {
      if (as_nobody &&
          (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        ::_exit(126);
    });
  }

  static inline std::string why_not_;
  static inline std::string bin_dir_;
  static inline std::string recorder_;
  std::string dir_;
  std::string trace_;
};

// Devices, a FIFO and the standard descriptors are written as they are: the
// node stays what it was, and nothing else appears beside it.
TEST_F(OutputPaths, SpecialFilesAndStandardOutputAreWrittenDirectly) {
  struct Case {
    const char* path;
    int status;
    std::string err;
    bool trace_on_stdout;  // the trace and the show's lines, in order
    bool trace_on_stderr;
  };
  const Case cases[] = {
      {"/dev/null", 0, "", false, false},
      {"/dev/full", 2, "farewell-record: /dev/full: No space left on device\n", false, false},
      {"/dev/stdout", 0, "", true, false},
      {"-", 0, "", true, false},
      {"/dev/fd/1", 0, "", true, false},
      {"/dev/stderr", 0, "", false, true},
  };
  const std::vector<std::string> dev = ListDir("/dev");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const struct stat before = Lstat(c.path);
    const auto r = Record({"--trace", c.path});
    EXPECT_EQ(r.status, c.status);
    if (c.trace_on_stdout) {
      // Each of the show's lines comes out just before the event that
      // tells of it.
      EXPECT_EQ(r.out, WithTheShowsLines(trace_));
    } else {
      EXPECT_EQ(r.out, kFarewell);
    }
    EXPECT_EQ(r.err, c.trace_on_stderr ? trace_ : c.err);
    const struct stat after = Lstat(c.path);
    if (std::string(c.path).rfind("/dev/", 0) == 0 && std::string(c.path) != "/dev/fd/1") {
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
    EXPECT_EQ(ListDir("/dev"), dev);
  }
  struct stat null {};
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  EXPECT_TRUE(S_ISCHR(null.st_mode));
  EXPECT_EQ(null.st_size, 0);
}

// An output that cannot be written says which file and the OS's reason,
// whichever kind of output it is.
TEST_F(OutputPaths, AFailedWriteNamesTheFileAndTheReason) {
  const std::vector<std::vector<std::string>> cases = {
      {"--gif", "/dev/full"},
      {"--png", "10:/dev/full"},
      {"--png-4:3", "10:/dev/full"},
      {"--trace", "/dev/full"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    const auto r = Record(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "farewell-record: /dev/full: No space left on device\n");
  }
}

TEST_F(OutputPaths, FifoGetsTheTraceAndStaysAFifo) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A reader already there, so that the recorder's open does not wait; the
  // whole trace fits in the pipe.
  const Descriptor reader{::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  ASSERT_GE(reader.fd, 0);
  const auto r = Record({"--trace", fifo, "--gif", "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kFarewell);
  EXPECT_EQ(ReadAll(::dup(reader.fd)), trace_);
  EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"fifo"});
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Makes a fixture in `dir` from commands separated by "; ": "file NAME
// MODE" (a file holding "old\n"), "dir NAME MODE", "chmod NAME MODE",
// "link NAME TARGET", "hard NAME EXISTING", "chown NAME UID".
void MakeFixture(const std::string& dir, const std::string& commands) {
  std::istringstream in(commands);
  std::string verb;
  std::string name;
  std::string arg;
  while (in >> verb >> name >> arg) {
    const std::string path = dir + "/" + name;
    if (arg.back() == ';')
      arg.pop_back();
    bool done = false;
    if (verb == "file") {
      WriteFile(path, "old\n", static_cast<mode_t>(std::stoul(arg, nullptr, 8)));
      done = true;
    } else if (verb == "dir") {
      done = ::mkdir(path.c_str(), 0700) == 0 &&
             ::chmod(path.c_str(), static_cast<mode_t>(std::stoul(arg, nullptr, 8))) == 0;
    } else if (verb == "chmod") {
      done = ::chmod(path.c_str(), static_cast<mode_t>(std::stoul(arg, nullptr, 8))) == 0;
    } else if (verb == "link") {
      done = ::symlink(arg.c_str(), path.c_str()) == 0;
    } else if (verb == "hard") {
      done = ::link((dir + "/" + arg).c_str(), path.c_str()) == 0;
    } else if (verb == "chown") {
      const auto id = static_cast<uid_t>(std::stoul(arg));
      done = ::chown(path.c_str(), id, id) == 0;
    }
    ASSERT_TRUE(done) << verb << " " << name << " " << arg;
  }
}

// Regular files, and names that do not exist yet.
TEST_F(OutputPaths, RegularFilesAreReplacedWholeKeepingWhatTheyWere) {
  struct After {
    const char* file = nullptr;  // nullptr: no file to look at
    bool written = false;        // it holds the trace, else still "old\n"
    mode_t mode = 0;
    nlink_t links = 1;
    uid_t owner = 0;
  };
  const auto trace = [](const char* file, mode_t mode, nlink_t links = 1, uid_t owner = 0) {
    return After{file, true, mode, links, owner};
  };
  const auto old = [](const char* file, mode_t mode) { return After{file, false, mode}; };
  struct Case {
    const char* name;
    const char* fixture;  // see MakeFixture
    const char* named;    // what --trace names
    bool as_nobody;
    int status;
    const char* error;  // after "farewell-record: DIR/NAMED: "
    After after;
    const char* listing;    // the names in the directory afterwards
    const char* link = "";  // a name that must still be a symbolic link
    const char* more = "";  // another output, which cannot be written
  };
  const mode_t created = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  const Case cases[] = {
      {"a new file", "", "t", false, 0, "", trace("t", created), "t"},
      {"a private file keeps its permissions", "file t 600", "t", false, 0, "", trace("t", 0600),
       "t"},
      {"a read-only file that root may write", "file t 444", "t", false, 0, "", trace("t", 0444),
       "t"},
      {"another user's file replaced by root keeps its owner", "file t 640; chown t 65534", "t",
       false, 0, "", trace("t", 0640, 1, kNobody), "t"},
      {"a symbolic link is followed to its file", "file file 640; link link file", "link", false, 0,
       "", trace("file", 0640), "file link", "link"},
      {"a dangling link makes its file", "dir sub 755; link link sub/made", "link", false, 0, "",
       trace("sub/made", created), "link sub", "link"},
      {"a file with two hard links is written in place", "file t 600; hard other t", "t", false, 0,
       "", trace("other", 0600, 2), "other t"},
      {"another user's writable file is written in place, keeping its owner", "file t 666", "t",
       true, 0, "", trace("t", 0666), "t"},
      {"a writable file in a directory not writable is written in place",
       "dir ro 755; file ro/t 666; chmod ro 555", "ro/t", true, 0, "", trace("ro/t", 0666), "ro"},
      {"a file not writable is refused", "file t 644", "t", true, 2, "Permission denied",
       old("t", 0644), "t"},
      {"a new file in a directory not writable is refused", "dir ro 555", "ro/t", true, 2,
       "Permission denied", After{}, "ro"},
      {"a directory is refused", "dir d 755", "d", false, 2, "Is a directory", After{}, "d"},
      {"a link to a directory is refused", "dir d 755; link link d", "link", false, 2,
       "Is a directory", After{}, "d link", "link"},
      {"a run whose other output fails leaves the file as it was", "file t 600", "t", false, 2, "",
       old("t", 0600), "t", "", "/dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    ::chmod(dir.c_str(), 0777);
    MakeFixture(dir, c.fixture);
    const std::string named = dir + "/" + c.named;
    // With another output, the file is a PNG, committed before the trace.
    const std::vector<std::string> args =
        *c.more == '\0' ? std::vector<std::string>{"--trace", named}
                        : std::vector<std::string>{"--png", "10:" + named, "--trace", c.more};
    const auto r = Record(args, c.as_nobody);
    EXPECT_EQ(r.status, c.status);
    if (*c.more != '\0') {
      EXPECT_EQ(r.err.rfind("farewell-record: ", 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    } else {
      EXPECT_EQ(r.out, c.status == 0 ? kFarewell : "");
      EXPECT_EQ(r.err, *c.error == '\0' ? "" : "farewell-record: " + named + ": " + c.error + "\n");
    }
    EXPECT_EQ(ListDir(dir), Words(c.listing));
    if (*c.link != '\0') {
      EXPECT_TRUE(S_ISLNK(Lstat(dir + "/" + c.link).st_mode));
    }
    if (c.after.file != nullptr) {
      const std::string file = dir + "/" + c.after.file;
      EXPECT_EQ(ReadFile(file), c.after.written ? trace_ : "old\n");
      const struct stat found = Lstat(file);
      EXPECT_TRUE(S_ISREG(found.st_mode));
      EXPECT_EQ(found.st_mode & 07777, c.after.mode);
      EXPECT_EQ(found.st_nlink, c.after.links);
      EXPECT_EQ(found.st_uid, c.after.owner);
    }
    ::chmod((dir + "/ro").c_str(), 0755);
    RunProcess({"/bin/rm", "-rf", dir});
  }
}

// The temporary file's name is ".NAME.XXXXXX": a name that is only just
// short enough is cut in it, never refused for it.
TEST_F(OutputPaths, LongNamesWork) {
  for (const size_t length : {size_t{240}, size_t{248}, size_t{250}, size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    const auto r =
        Record({"--trace", dir_ + "/" + name, "--png", "10:" + dir_ + "/p" + name.substr(1)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir_ + "/" + name), trace_);
    EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{name, "p" + name.substr(1)}));
    ::unlink((dir_ + "/" + name).c_str());
    ::unlink((dir_ + "/p" + name.substr(1)).c_str());
  }
  // One character more than a name may have: refused as the system refuses
  // it.
  const std::string too_long = dir_ + "/" + std::string(256, 'n');
  const auto r = Record({"--trace", too_long});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "farewell-record: " + too_long + ": File name too long\n");
  EXPECT_TRUE(ListDir(dir_).empty());
}

// One file named for two outputs would keep only the last: refused, with
// nothing written. The null device takes any number.
TEST_F(OutputPaths, OneFileNamedForTwoOutputsIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "D/" stands for the directory
    std::string err;                // "" when the run goes ahead
  };
  const Case cases[] = {
      {"the same name twice", {"--png", "10:D/a", "--png", "20:D/a"}, "D/a: named for two outputs"},
      {"two spellings of one name",
       {"--trace", "D/a", "--gif", "D/./a"},
       "D/./a: the same file as D/a, named for another output"},
      {"a link and its file",
       {"--trace", "D/file", "--gif", "D/link"},
       "D/link: the same file as D/file, named for another output"},
      {"two hard links of one file",
       {"--png", "10:D/file", "--trace", "D/hard"},
       "D/hard: the same file as D/file, named for another output"},
      {"the null device twice", {"--trace", "/dev/null", "--gif", "/dev/null"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ + "/file", "old\n", 0644);
    ASSERT_EQ(::symlink("file", (dir_ + "/link").c_str()), 0);
    ASSERT_EQ(::link((dir_ + "/file").c_str(), (dir_ + "/hard").c_str()), 0);
    // Each "D/" the directory, from left to right (the directory's own name
    // may hold a "D/" too).
    const auto in_dir = [this](std::string text) {
      for (size_t at = 0; (at = text.find("D/", at)) != std::string::npos; at += dir_.size())
        text.replace(at, 1, dir_);
      return text;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args)
      args.push_back(in_dir(a));
    const std::string err = in_dir(c.err);
    const auto r = Record(args);
    EXPECT_EQ(r.status, err.empty() ? 0 : 2);
    EXPECT_EQ(r.err, err.empty() ? "" : "farewell-record: " + err + "\n");
    EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"file", "hard", "link"}));
    EXPECT_EQ(ReadFile(dir_ + "/file"), "old\n");
    for (const char* name : {"file", "link", "hard"})
      ::unlink((dir_ + "/" + name).c_str());
  }
}

// Standard output carries the show's own lines, so a picture, GIF, video
// or cast on the same file would have them inside it: refused before the
// run, however the file is named, with nothing written. The null device
// takes it, and the trace is made to share the file a line at a time.
TEST_F(OutputPaths, BinaryOutputOnStandardOutputIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "D/" stands for the directory
    const char* stdout_to;          // a file put on descriptor 1; nullptr: the pipe
    std::string err;                // "" when the run goes ahead
  };
  const std::string kSame =
      ": the same file as standard output, where the show writes its own lines";
  const Case cases[] = {
      {"--gif -", {"--gif", "-"}, nullptr, "-" + kSame},
      {"--png -", {"--png", "100:-"}, nullptr, "-" + kSame},
      {"--png-4:3 /dev/stdout", {"--png-4:3", "100:/dev/stdout"}, nullptr, "/dev/stdout" + kSame},
      {"--cast -", {"--cast", "-"}, nullptr, "-" + kSame},
      {"--gif /dev/fd/1", {"--gif", "/dev/fd/1"}, nullptr, "/dev/fd/1" + kSame},
      {"a link to /dev/stdout", {"--gif", "D/out"}, nullptr, "D/out" + kSame},
      {"a video through a link", {"--video", "D/out.mkv"}, nullptr, "D/out.mkv" + kSame},
      {"--stdout-redirected", {"--stdout-redirected", "--cast", "-"}, nullptr, "-" + kSame},
      {"the file standard output is on", {"--gif", "D/file"}, "D/file", "D/file" + kSame},
      {"a hard link of it", {"--gif", "D/hard"}, "D/file", "D/hard" + kSame},
      {"after another output", {"--png", "10:D/a.png", "--gif", "-"}, nullptr, "-" + kSame},
      {"standard output on the null device", {"--gif", "-"}, "/dev/null", ""},
      {"the trace", {"--trace", "-"}, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ + "/file", "old\n", 0644);
    ASSERT_EQ(::link((dir_ + "/file").c_str(), (dir_ + "/hard").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/stdout", (dir_ + "/out").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/stdout", (dir_ + "/out.mkv").c_str()), 0);
    const auto in_dir = [this](std::string text) {
      for (size_t at = 0; (at = text.find("D/", at)) != std::string::npos; at += dir_.size())
        text.replace(at, 1, dir_);
      return text;
    };
    std::vector<std::string> args = {recorder_, "--key", "0:01"};
    for (const std::string& a : c.args)
      args.push_back(in_dir(a));
    const std::string stdout_to = c.stdout_to != nullptr ? in_dir(c.stdout_to) : "";
    const std::string err = in_dir(c.err);
    const auto r = RunProcess(args, testing_support::StdoutTo::kPipe, {}, [&stdout_to] {
      if (stdout_to.empty())
        return;
      const int fd = ::open(stdout_to.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) != STDOUT_FILENO)
        ::_exit(126);
    });
    EXPECT_EQ(r.status, err.empty() ? 0 : 2);
    if (err.empty()) {
      EXPECT_EQ(r.err, "");
      if (c.args[0] == "--trace") {
        EXPECT_EQ(r.out, WithTheShowsLines(trace_));
      }
    } else {
      EXPECT_EQ(r.err, "farewell-record: " + err + "\n");
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"file", "hard", "out", "out.mkv"}));
    EXPECT_EQ(ReadFile(dir_ + "/file"), "old\n");
    for (const char* name : {"file", "hard", "out", "out.mkv", "a.png"})
      ::unlink((dir_ + "/" + name).c_str());
  }
}

// A file written in place on a file system with too little room for the
// new output: the room is asked for before the old output is touched, so
// the file stays whole, and the run says which file and why. Once there
// is room, the same run writes it.
TEST_F(OutputPaths, FullDiskLeavesAFileWrittenInPlaceWhole) {
  // The GIF of the whole show, to know how much room it takes.
  const auto gif = [](const std::string& path) { return RunProcess({recorder_, "--gif", path}); };
  const auto reference = gif(dir_ + "/reference.gif");
  ASSERT_EQ(reference.status, 0) << reference.err;
  const size_t gif_size = ReadFile(dir_ + "/reference.gif").size();
  ASSERT_GT(gif_size, 64u * 1024);
  const std::string small = dir_ + "/small";
  ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
  const std::string size = "size=" + std::to_string(gif_size * 3) + ",mode=0755";
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, size.c_str()), 0) << std::strerror(errno);
  // The old output, a quarter of the new one, with a second hard link.
  const std::string old(gif_size / 4, 'o');
  WriteFile(small + "/t.gif", old, 0644);
  ASSERT_EQ(::link((small + "/t.gif").c_str(), (small + "/other").c_str()), 0);
  // Filler, until only half of what the new output adds is left.
  struct statfs fs {};
  ASSERT_EQ(::statfs(small.c_str(), &fs), 0);
  const size_t free_bytes = static_cast<size_t>(fs.f_bavail) * static_cast<size_t>(fs.f_bsize);
  const size_t wanted_free = (gif_size - old.size()) / 2;
  ASSERT_GT(free_bytes, wanted_free);
  WriteFile(small + "/filler", std::string(free_bytes - wanted_free, 'f'), 0644);

  const auto full = gif(small + "/t.gif");
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err, "farewell-record: " + small + "/t.gif: No space left on device\n");
  EXPECT_EQ(ReadFile(small + "/t.gif") == old, true) << ReadFile(small + "/t.gif").size();
  EXPECT_EQ(Lstat(small + "/other").st_nlink, 2u);
  EXPECT_EQ(ListDir(small), (std::vector<std::string>{"filler", "other", "t.gif"}));

  ::unlink((small + "/filler").c_str());
  const auto roomy = gif(small + "/t.gif");
  EXPECT_EQ(roomy.status, 0) << roomy.err;
  EXPECT_EQ(ReadFile(small + "/other") == ReadFile(dir_ + "/reference.gif"), true);
  EXPECT_EQ(Lstat(small + "/other").st_nlink, 2u);
  ::umount2(small.c_str(), MNT_DETACH);
}

// Whether a lock that `pid` is waiting for shows in /proc/locks.
bool WaitsForALock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    const std::vector<std::string> words = Words(line);
    // "N: -> FLOCK ADVISORY WRITE PID ..."
    if (words.size() > 5 && words[1] == "->" && words[5] == std::to_string(pid))
      return true;
  }
  return false;
}

// A file written in place is locked (flock) for the write: a run that
// finds another program writing it waits for that one to finish, and its
// own output is then the whole file.
TEST_F(OutputPaths, TwoWritersOfAFileWrittenInPlaceTakeTurns) {
  const std::string file = dir_ + "/t";
  WriteFile(file, "old\n", 0644);
  ASSERT_EQ(::link(file.c_str(), (dir_ + "/other").c_str()), 0);
  const Descriptor writer{::open(file.c_str(), O_WRONLY | O_CLOEXEC)};
  ASSERT_GE(writer.fd, 0);
  ASSERT_EQ(::flock(writer.fd, LOCK_EX), 0);
  const Descriptor null{::open("/dev/null", O_RDWR | O_CLOEXEC)};
  const pid_t pid =
      StartChild({recorder_, "--key", "0:01", "--trace", file}, {null.fd, null.fd, null.fd});
  bool waiting = false;
  for (int i = 0; i < 3000 && !waiting; ++i) {  // 30 s at most
    waiting = WaitsForALock(pid);
    if (!waiting)
      ::usleep(10'000);
  }
  EXPECT_TRUE(waiting) << "the recorder never waited for the lock";
  // The other writer's output, longer than the trace, while the recorder
  // waits.
  const std::string mine(trace_.size() * 2, 'm');
  EXPECT_EQ(::ftruncate(writer.fd, 0), 0);
  EXPECT_EQ(::pwrite(writer.fd, mine.data(), mine.size(), 0), static_cast<ssize_t>(mine.size()));
  ::flock(writer.fd, LOCK_UN);
  EXPECT_EQ(WaitChild(pid, 30), 0);
  EXPECT_EQ(ReadFile(file) == trace_, true) << ReadFile(file).size();
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"other", "t"}));
}

// A recorder held halfway through the run: its trace goes to a FIFO whose
// pipe holds one page, which the test does not read until it lets go.
class HeldRun {
 public:
  HeldRun(const std::string& fifo, std::vector<std::string> args) {
    if (::mkfifo(fifo.c_str(), 0644) != 0)
      return;
    reader_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ::fcntl(reader_, F_SETPIPE_SZ, 4096);
    null_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    args.push_back("--trace");
    args.push_back(fifo);
    pid_ = StartChild(args, {null_, null_, null_});
  }
  ~HeldRun() {
    if (pid_ > 0)
      ::kill(pid_, SIGKILL);
    Wait(1);
    if (reader_ >= 0)
      ::close(reader_);
    if (null_ >= 0)
      ::close(null_);
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  // Waits until the recorder has `files` files open in `dir` and has
  // filled the pipe.
  bool Held(const std::string& dir, int files) {
    for (int i = 0; i < 3000; ++i) {  // 30 s at most
      int queued = 0;
      if (testing_support::DescriptorsIn(pid_, dir) == files &&
          ::ioctl(reader_, FIONREAD, &queued) == 0 && queued >= 4096)
        return true;
      ::usleep(10'000);
    }
    return false;
  }
  // Reads the trace to its end, and waits for the recorder's status.
  int LetGo() {
    ::fcntl(reader_, F_SETFL, ::fcntl(reader_, F_GETFL) & ~O_NONBLOCK);
    testing_support::ReadAll(reader_);
    reader_ = -1;
    return Wait(30);
  }
  int Kill() {
    ::kill(pid_, SIGKILL);
    return Wait(30);
  }

 private:
  int Wait(double seconds) {
    if (pid_ <= 0)
      return -1;
    const int status = WaitChild(pid_, seconds);
    pid_ = -1;
    return status;
  }
  int reader_ = -1;
  int null_ = -1;
  pid_t pid_ = -1;
};

// The whole show (so that its trace fills the pipe), with a new PNG, a PNG
// over an old file and a GIF in `dir`.
std::vector<std::string> ThreeFilesIn(const std::string& recorder, const std::string& dir) {
  return {recorder, "--png",         "10:" + dir + "/a.png", "--png", "20:" + dir + "/old.png",
          "--gif",  dir + "/run.gif"};
}

// A run killed (SIGKILL: nothing can clean up) while its outputs are being
// made leaves no file behind: they have no name until they are put in
// place.
TEST_F(OutputPaths, KilledRunLeavesNoTemporaryFile) {
  const std::string sub = dir_ + "/sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  WriteFile(sub + "/old.png", "old\n", 0644);
  HeldRun run(dir_ + "/fifo", ThreeFilesIn(recorder_, sub));
  ASSERT_TRUE(run.Held(sub, 3));
  EXPECT_EQ(run.Kill(), 128 + SIGKILL);
  EXPECT_EQ(ListDir(sub), std::vector<std::string>{"old.png"});
  EXPECT_EQ(ReadFile(sub + "/old.png"), "old\n");
}

// The directory the outputs go to, moved away during the run: they go
// where it now is, and no temporary file stays in it.
TEST_F(OutputPaths, DirectoryMovedAwayDuringTheRunGetsItsFilesAndNoTemporary) {
  const std::string sub = dir_ + "/sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  WriteFile(sub + "/old.png", "old\n", 0644);
  HeldRun run(dir_ + "/fifo", ThreeFilesIn(recorder_, sub));
  ASSERT_TRUE(run.Held(sub, 3));
  ASSERT_EQ(::rename(sub.c_str(), (dir_ + "/moved").c_str()), 0);
  EXPECT_EQ(run.LetGo(), 0);
  EXPECT_EQ(ListDir(dir_ + "/moved"), (std::vector<std::string>{"a.png", "old.png", "run.gif"}));
  EXPECT_EQ(ReadFile(dir_ + "/moved/old.png").rfind("\x89PNG", 0), 0u);
  EXPECT_EQ(ReadFile(dir_ + "/moved/run.gif").rfind("GIF89a", 0), 0u);
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"fifo", "moved"}));
}

// A SIGTERM that comes while the files are being renamed into place waits
// until every one of them is: then it ends the run, as it would have, and
// no file is left old beside a new one.
TEST_F(OutputPaths, SignalDuringTheRenamesEndsTheRunOnlyOnceEveryFileIsInPlace) {
  for (const char* signal_at : {"1", "2", "3"}) {
    SCOPED_TRACE(std::string("SIGTERM at rename ") + signal_at);
    for (const char* name : {"a", "b", "c"})
      WriteFile(dir_ + "/" + name, "old\n", 0644);
    const auto r = RunProcess({recorder_, "--key", "0:01", "--png", "10:" + dir_ + "/a", "--png",
                               "20:" + dir_ + "/b", "--trace", dir_ + "/c"},
                              testing_support::StdoutTo::kPipe,
                              {std::string("LD_PRELOAD=") + FAREWELL_RENAME_SIGNAL_SHIM,
                               std::string("FAREWELL_TEST_SIGNAL_AT_RENAME=") + signal_at,
                               "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(ReadFile(dir_ + "/a").rfind("\x89PNG", 0), 0u);
    EXPECT_EQ(ReadFile(dir_ + "/b").rfind("\x89PNG", 0), 0u);
    EXPECT_EQ(ReadFile(dir_ + "/c") == trace_, true);
    EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"a", "b", "c"}));
  }
}

}  // namespace
