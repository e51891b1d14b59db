/*
 * Tests the file helpers in a fresh folder under the temporary directory, named with the process
 * id and removed after each test. They cover the copy modes, in-place overwriting to shorter and
 * longer contents, existence and deletion, and appending with CR LF and folder creation. They also
 * cover a LineAppender following day folders and a deleted file.
 */
#include "shared/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace shared {
namespace {

class Files : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orl-files-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(Files, CopyRespectsTheOverwriteMode) {
  ASSERT_TRUE(writeFileBytes(at("a"), "new"));
  ASSERT_TRUE(writeFileBytes(at("b"), "old"));
  std::string bytes;
  EXPECT_TRUE(copyFileRetry(at("a"), at("b"), 0));  // kept, still true
  ASSERT_TRUE(readFileBytes(at("b"), bytes));
  EXPECT_EQ(bytes, "old");
  EXPECT_TRUE(copyFileRetry(at("a"), at("b"), 1));
  ASSERT_TRUE(readFileBytes(at("b"), bytes));
  EXPECT_EQ(bytes, "new");
  EXPECT_TRUE(copyFileRetry(at("a"), at("c"), 0));
  // A missing source leaves no target, so all five rounds run and the answer is false.
  EXPECT_FALSE(copyFileRetry(at("missing"), at("d"), 1));
}

TEST_F(Files, OverwriteLeavesOnlyTheNewBytes) {
  std::string bytes;
  // Longer, shorter, empty, then longest, so a leftover tail from any earlier version would show.
  for (const char* text : {"first version, longer", "short", "", "a third, the longest version"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(overwriteFileBytes(at("scratch.xml"), text));  // created by the first
    ASSERT_TRUE(readFileBytes(at("scratch.xml"), bytes));
    EXPECT_EQ(bytes, text);
  }
  // Without its folder the file cannot be created, so the answer is false.
  EXPECT_FALSE(overwriteFileBytes(at("no-folder/scratch.xml"), "x"));
}

TEST_F(Files, ExistsAndDelete) {
  EXPECT_FALSE(fileExistsRetry(at("none")));
  EXPECT_FALSE(fileExistsRetry(dir_.string()));  // a folder is not a file
  EXPECT_TRUE(deleteFileRetry(at("none")));
  ASSERT_TRUE(writeFileBytes(at("x"), "1"));
  EXPECT_TRUE(fileExistsRetry(at("x")));
  EXPECT_TRUE(deleteFileRetry(at("x")));
  EXPECT_FALSE(fileExistsRetry(at("x")));
}

TEST_F(Files, AppendCreatesFolderAndAddsCrLf) {
  const std::string log = at("LOGs/25-01-02/nfe.log");
  EXPECT_TRUE(appendLineToFile(log, "um"));
  EXPECT_TRUE(appendLineToFile(log, "dois"));
  std::string bytes;
  ASSERT_TRUE(readFileBytes(log, bytes));
  EXPECT_EQ(bytes, "um\r\ndois\r\n");
  ASSERT_TRUE(writeFileBytes(at("plain"), "x"));
  EXPECT_FALSE(appendLineToFile(at("plain/inside.log"), "x"));  // folder is a file
}

TEST_F(Files, KeptLogFollowsItsPathAndSurvivesRemoval) {
  LineAppender log;
  const std::string today = at("LOGs/25-01-02/nfe.log"), tomorrow = at("LOGs/25-01-03/nfe.log");
  EXPECT_TRUE(log.append(today, "um"));
  EXPECT_TRUE(log.append(today, "dois"));
  std::string bytes;
  ASSERT_TRUE(readFileBytes(today, bytes));
  EXPECT_EQ(bytes, "um\r\ndois\r\n");  // each line is there before the next one
  EXPECT_TRUE(log.append(tomorrow, "tres"));
  // Coming back to today's path reopens it for appending, after the lines already there.
  EXPECT_TRUE(log.append(today, "quatro"));
  ASSERT_TRUE(readFileBytes(today, bytes));
  EXPECT_EQ(bytes, "um\r\ndois\r\nquatro\r\n");
  ASSERT_TRUE(deleteFileRetry(today));  // cleaned by an operator while open
  // The removal is noticed and a new file holds only the new line.
  EXPECT_TRUE(log.append(today, "cinco"));
  ASSERT_TRUE(readFileBytes(today, bytes));
  EXPECT_EQ(bytes, "cinco\r\n");
  ASSERT_TRUE(writeFileBytes(at("plain"), "x"));
  // A file where the folder should be makes the open fail.
  EXPECT_FALSE(log.append(at("plain/inside.log"), "x"));
}

TEST(Paths, PathWithDelimiter) {
  // The expected texts assume '/' as the platform path delimiter.
  EXPECT_EQ(pathWithDelimiter(" /tmp/x "), "/tmp/x/");
  EXPECT_EQ(pathWithDelimiter("/tmp/x/"), "/tmp/x/");
  EXPECT_EQ(pathWithDelimiter("  "), "");
}

}  // namespace
}  // namespace shared
