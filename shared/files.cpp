/*
 * Implements the retrying file helpers. The test, delete and copy helpers judge success by whether
 * the file exists afterwards, not by the operation's error, and pause between rounds. LineAppender
 * keeps one FILE handle under a mutex and reopens it when the path changes, the file vanishes or a
 * write fails.
 */
#include "shared/files.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "shared/text.h"

namespace fs = std::filesystem;

namespace shared {
namespace {

constexpr int kRounds = 5;

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

bool fileExistsRetry(const std::string& path) {
  for (int attempt = 1; attempt <= kRounds; ++attempt) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (!ec) return fs::exists(st) && !fs::is_directory(st);
    // A missing file or folder is an answer, not a failure of the test itself.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
      return false;
    // Other errors are retried; five tries mean at most four pauses, about 2 s, before the answer
    // is false.
    if (attempt < kRounds) pause(500);
  }
  return false;
}

bool deleteFileRetry(const std::string& path) {
  if (!fileExistsRetry(path)) return true;
  for (int round = 1; round <= kRounds; ++round) {
    std::error_code ec;
    // The error of remove is not looked at; a round succeeds only when a test without error finds
    // the file gone.
    fs::remove(path, ec);
    std::error_code ec2;
    if (!fs::exists(path, ec2) && !ec2) return true;
    if (round < kRounds) pause(100);
  }
  return false;
}

bool copyFileRetry(const std::string& source, const std::string& target, int mode) {
  for (int round = 1; round <= kRounds; ++round) {
    std::error_code ec;
    const auto options = mode == 1 ? fs::copy_options::overwrite_existing
                                   : fs::copy_options::skip_existing;
    // The copy error is ignored and success is the target existing afterwards. With skip_existing,
    // an existing target answers true at once; a missing source gives false after five rounds.
    fs::copy_file(source, target, options, ec);
    if (fileExistsRetry(target)) return true;
    if (round < kRounds) pause(100);
  }
  return false;
}

bool LineAppender::append(const std::string& path, std::string_view line) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ec;
  // Reopens when the path changed or the kept file no longer exists at path_; an error while
  // testing also counts as gone.
  if (file_ && (path != path_ || !fs::exists(path_, ec))) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!file_) {
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    file_ = std::fopen(path.c_str(), "ab");
    if (!file_) return false;
    path_ = path;
  }
  const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size() &&
                       std::fwrite("\r\n", 1, 2, file_) == 2 && std::fflush(file_) == 0;
  // A failed write or flush drops the handle, so the next call opens the file again.
  if (!written) {
    std::fclose(file_);
    file_ = nullptr;
  }
  return written;
}

void LineAppender::close() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

std::string pathWithDelimiter(std::string_view path) {
  std::string p = trim(path);
  // Whitespace-only input gives an empty text with no delimiter added.
  if (!p.empty() && p.back() != platform::pathDelimiter()) p += platform::pathDelimiter();
  return p;
}

bool appendLineToFile(const std::string& path, std::string_view line) {
  try {
    std::error_code ec;
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    const bool exists = fileExistsRetry(path);
    std::ofstream out(path, exists ? std::ios::binary | std::ios::app
                                   : std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.write("\r\n", 2);
    out.flush();
    return static_cast<bool>(out);
  } catch (...) {
    return false;
  }
}

bool readFileBytes(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reading to the end sets eof and fail, so only bad marks a failure; bytes is left unchanged on
  // any failure.
  if (in.bad()) return false;
  bytes = std::move(data);
  return true;
}

bool writeFileBytes(const std::string& path, std::string_view bytes) {
  try {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    return static_cast<bool>(out);
  } catch (...) {
    return false;
  }
}

bool overwriteFileBytes(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  // A missing file, or one whose test gives an error, is written fresh.
  if (!fs::exists(path, ec)) return writeFileBytes(path, bytes);
  try {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) return writeFileBytes(path, bytes);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return false;
  } catch (...) {
    return false;
  }
  // Cuts off the tail of a longer old content: "first version, longer" written over by "short"
  // keeps 5 bytes.
  fs::resize_file(path, bytes.size(), ec);
  return !ec;
}

}  // namespace shared
