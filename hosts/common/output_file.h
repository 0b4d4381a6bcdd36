// output_file.h -- the files a program writes its results to.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace hostkit {

struct PendingTemporary;
struct WriteCookie;

// One output, opened at once, so that a place that cannot be written is
// known before any work is done, and finished by Commit(). What a name
// stands for decides how it is written:
//
//   Replace.  A name that does not exist yet, or a regular file (symbolic
//             links followed to it) with no other hard link: the output is
//             written to a file of its own in the same directory, which has
//             no name until Commit() (O_TMPFILE; where the file system has
//             no such files, it is ".NAME.XXXXXX" from the start, NAME cut
//             short where the whole would be too long a name). Commit()
//             syncs it to the disk, names it ".NAME.XXXXXX" and renames that
//             onto the name, with the permissions and owner the file had.
//             Nothing half-written is ever seen under the name, and a run
//             ended even by SIGKILL before its commit leaves nothing behind.
//             The directory is held from Open() on: one moved meanwhile
//             gets the output where it now is.
//   Rewrite.  A regular file that may be written but cannot be replaced so
//             (it has other hard links, its directory cannot be written, or
//             its owner cannot be kept): the output is held in memory, and
//             Commit() writes it into the file itself, which keeps its
//             links, owner and permissions. The file is locked (flock) for
//             the write, waiting up to 10 s for another program that holds
//             it, and the room for the whole output is reserved
//             (fallocate) before the old one is touched: a full disk leaves
//             the old file whole.
//   Direct.   Anything else that can be opened for writing (a device such
//             as /dev/null, a FIFO, a terminal), and the names "-" and
//             /dev/stdout (standard output), /dev/stderr and /dev/fd/N,
//             which name a descriptor the program already has: written as
//             the output is made. An output on the same file as standard
//             output is written a line at a time, so that its lines and the
//             show's keep their order.
//
// A directory, or a file that cannot be written, is refused. An output
// never committed is removed (Replace) or never written (Rewrite): also
// when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process, however many
// outputs there are (the first Open installs handlers that remove the
// named temporary files and then let the signal end the process as it
// would have). The handlers assume a program with one thread.
class OutputFile {
 public:
  enum class Way { kReplace, kRewrite, kDirect };

  // What two outputs on the same file have in common: the file's device
  // and inode, or, for a name that does not exist yet, its directory's and
  // the name in it.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    bool operator==(const Identity&) const = default;
  };

  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False with `error` set (one line, naming the path) when it cannot be
  // written.
  bool Open(const std::string& path, std::string* error);
  std::FILE* stream() { return stream_; }
  const std::string& path() const { return path_; }
  Way way() const { return way_; }
  const Identity& identity() const { return identity_; }
  // True where several outputs may write to the file at once: a character
  // device, such as the null device or a terminal.
  bool shared() const { return shared_; }
  // Why writing the stream failed: "PATH: " and the OS's reason for the
  // first write that failed.
  std::string WriteError();
  // Writes out what is still buffered and closes the stream; nothing is in
  // place yet. False with `error` set on any failure, in which case the
  // output is discarded.
  bool Finish(std::string* error);
  // Finishes the output if that is still to do, then puts it in place
  // (Prepare, then Put, with the cleanup signals held off): renames the
  // temporary file onto the name, or writes the file in place. False with
  // `error` set on any failure, in which case a temporary file is gone too.
  bool Commit(std::string* error);
  // After Finish(), what could fail before the output is put in place: the
  // temporary file's name, the room a file written in place needs. Nothing
  // the run names has changed yet.
  bool Prepare(std::string* error);
  // After Prepare(), puts the output in place.
  bool Put(std::string* error);
  void Discard();

 private:
  bool OpenDescriptor(int fd, std::string* error);
  // A stream writing to `fd` through a WriteCookie, closing `fd` with it
  // when `owns_fd`.
  bool OpenStream(int fd, bool owns_fd);
  // Makes a named temporary file in `directory_` with `make(name)`, trying
  // another name while one is taken, and tracks it for the signal handler.
  // False with `*failure` set when it cannot be.
  template <class Make>
  bool NameTemporary(int* failure, Make&& make);
  void CloseTemporary();
  bool OpenExisting(const struct stat& found, std::string* error);
  // A temporary file beside `target`, with the owner and permissions of
  // `found` where it is given. 0, or the error number.
  int OpenTemporary(const std::string& target, const struct stat* found);
  bool Fail(int error_number, std::string* error);

  std::string path_;
  Way way_ = Way::kReplace;
  Identity identity_;
  bool shared_ = false;
  std::FILE* stream_ = nullptr;
  WriteCookie* cookie_ = nullptr;  // Replace and Direct: the descriptor behind the stream
  bool finished_ = false;          // Finish() done, Commit() still to come
  int directory_ = -1;             // Replace: the directory the output goes to
  std::string target_name_;        // Replace: the name there it is renamed onto
  std::string temporary_base_;     // Replace: NAME in ".NAME.XXXXXX"
  int temporary_fd_ = -1;          // Replace: the temporary file
  std::unique_ptr<PendingTemporary> pending_;  // Replace: its name, while it has one
  int rewrite_fd_ = -1;                        // Rewrite: the file itself
  char* memory_ = nullptr;                     // Rewrite: the output so far
  size_t memory_size_ = 0;
};

// The outputs of one run, each file named once: a second output on a file
// another one already writes would silently replace it, and is refused
// (unless the file is shared, as the null device is).
class OutputFiles {
 public:
  // Whether an output may be on the file standard output is on: one made a
  // line at a time (a trace) may, its lines and the show's keeping their
  // order; any other (a picture, a GIF, a video, a cast) would have the
  // show's lines inside it, and is refused unless the file is shared.
  enum class BesideStdout { kAllowed, kRefused };

  // Opens one more output; nullptr with `error` set when it cannot be.
  OutputFile* Open(const std::string& path, std::string* error,
                   BesideStdout beside_stdout = BesideStdout::kAllowed);
  // Finishes every output, and only once all of them are written puts each
  // in place, in the order opened: an output that cannot be written leaves
  // every file as it was. False with `error` set at the first failure; the
  // outputs not yet in place are then discarded.
  bool Commit(std::string* error);
  size_t size() const { return files_.size(); }

 private:
  std::vector<std::unique_ptr<OutputFile>> files_;
};

}  // namespace hostkit
