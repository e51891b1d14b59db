// File operations for folders that other programs (the ERP, antivirus, backup tools) touch
// at the same time: each retries a few rounds before giving up, and none throws.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace shared {

// Whether the file exists (links followed); a failing test is retried after 500 ms, at
// most 5 tries, then the answer is false.
bool fileExistsRetry(const std::string& path);
// True at once when the file does not exist; otherwise up to 5 rounds of deleting and
// testing.
bool deleteFileRetry(const std::string& path);
// Up to 5 rounds of copying; an existing target is overwritten only with mode 1 (with any
// other mode an existing target is kept and the answer is true).
bool copyFileRetry(const std::string& source, const std::string& target, int mode);
// The trimmed path; a non-empty result ends with the path delimiter.
std::string pathWithDelimiter(std::string_view path);
// Appends the line and CR LF, creating the folder and the file when needed.
bool appendLineToFile(const std::string& path, std::string_view line);

// appendLineToFile for a log written line after line: the file stays open between lines
// (a new path, another day's, closes the old one), and each line is in the file when
// append returns. A file removed meanwhile is created again.
class LineAppender {
public:
  LineAppender() = default;
  LineAppender(const LineAppender&) = delete;
  LineAppender& operator=(const LineAppender&) = delete;
  ~LineAppender() { close(); }

  bool append(const std::string& path, std::string_view line);
  void close();

private:
  std::mutex mutex_;
  std::string path_;
  std::FILE* file_ = nullptr;
};

// Whole-file helpers used by the readers and writers above them.
bool readFileBytes(const std::string& path, std::string& bytes);
bool writeFileBytes(const std::string& path, std::string_view bytes);
// A file rewritten again and again: written over in place and then cut to its new length.
// Some file systems (ext4) write a file emptied on opening out to disk as it is closed,
// which costs more than the write itself; this form does not empty it first. A crash in
// the middle can leave old and new bytes mixed, so it is for scratch copies whose content
// is kept elsewhere too.
bool overwriteFileBytes(const std::string& path, std::string_view bytes);

}  // namespace shared
