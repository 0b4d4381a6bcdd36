// output_file.h -- a file that appears whole or not at all.
#pragma once

#include <cstdio>
#include <string>

namespace hostkit {

// Opens a temporary file beside `path` at once, so that an unwritable place
// is known before any work is done; Commit() moves it onto `path`. A file
// never committed is removed, so nothing half-written is left behind: also
// when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process (the first Open
// installs handlers that remove the temporary files and then let the
// signal end the process as it would have).
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;

  // False with `error` set (one line, naming the path) when it cannot be
  // created.
  bool Open(const std::string& path, std::string* error);
  std::FILE* stream() { return stream_; }
  const std::string& path() const { return path_; }
  // Flushes, closes and renames; false with `error` set on any failure, in
  // which case the temporary file is gone too.
  bool Commit(std::string* error);
  void Discard();

 private:
  std::string path_;
  std::string temp_path_;
  std::FILE* stream_ = nullptr;
};

}  // namespace hostkit
