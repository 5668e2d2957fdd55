// Table-driven file-system fixtures for the mutating-command tests: entries to lay
// out before a case and to find afterwards, relative to a temporary directory that
// the fixture makes the current one (the handlers resolve relative paths there).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fsops/handlers.h"
#include "server/command_table.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace orvane::testing {

// kind: 'd' directory, 'f' file holding text, 'l' link whose content is text,
// '-' nothing there (checks only).
struct Entry {
  std::string path;
  char kind;
  std::string text = {};
};

inline void Lay(const std::vector<Entry>& entries) {
  for (const auto& e : entries) {
    if (e.kind == 'd') {
      ASSERT_EQ(::mkdir(e.path.c_str(), 0755), 0) << e.path;
    } else if (e.kind == 'f') {
      WriteFile(e.path, e.text);
    } else if (e.kind == 'l') {
      ASSERT_EQ(::symlink(e.text.c_str(), e.path.c_str()), 0) << e.path;
    }
  }
}

inline std::string ReadLink(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

inline void ExpectEntries(const std::vector<Entry>& entries) {
  for (const auto& e : entries) {
    struct stat st;
    const bool there = ::lstat(e.path.c_str(), &st) == 0;
    if (e.kind == '-') {
      EXPECT_FALSE(there) << e.path << " should be gone";
      continue;
    }
    ASSERT_TRUE(there) << e.path << " should be there";
    if (e.kind == 'd') {
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << e.path << " should be a directory";
    }
    if (e.kind == 'f') {
      EXPECT_TRUE(S_ISREG(st.st_mode)) << e.path << " should be a file";
      EXPECT_EQ(static_cast<std::size_t>(st.st_size), e.text.size()) << e.path;
    }
    if (e.kind == 'l') {
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << e.path << " should be a link";
      EXPECT_EQ(ReadLink(e.path), e.text) << e.path;
    }
  }
}

// Names under root that start with prefix, at any depth (links not followed).
inline std::vector<std::string> FindNamesStartingWith(const std::string& root, std::string_view prefix) {
  std::vector<std::string> found;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (item.path().filename().string().starts_with(prefix)) found.push_back(item.path().string());
  }
  return found;
}

// Runs each test inside a fresh temporary directory as the current directory.
template <class Base = ::testing::Test>
class InTempDir : public Base {
 protected:
  void SetUp() override {
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(previous_.c_str()), 0); }

  TempDir dir_;
  std::string previous_;
};

// Runs a shipped handler through the command table, as the server does, on a
// buffer that held an earlier reply, and returns the reply it left there.
inline std::string Run(Handler handler, std::string_view payload, const HandlerContext& context = {}) {
  ReplyBuffer reply;
  reply.Assign("left over from an earlier request: 99");
  for (const CommandEntry& entry : ShippedCommands()) {
    const Handler* shipped = entry.handler.target<Handler>();
    if (shipped != nullptr && *shipped == handler) {
      TCmd cmd;
      cmd.Code = entry.facts.code;
      cmd.Data = payload;
      RunCommand(cmd, context, reply, ShippedCommands());
    }
  }
  return std::string(reply.view());
}

// One row of a handler table: the tree before, the payload, the reply and what must
// be found afterwards.
struct HandlerCase {
  const char* name;
  Handler handler;
  std::vector<Entry> before;
  std::string payload;
  std::string reply;
  std::vector<Entry> after;
};

// Failures name the case instead of dumping its bytes.
inline void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

// How every temporary name a handler makes begins.
inline constexpr std::string_view kTempMark = ".orvane-tmp-";

// The one test of every handler table (handler_table_test.cc): in a fresh current
// directory, lay the tree, check the reply and what is found afterwards, and that
// no temporary entry is left. Each table instantiates it under its handler's name.
class HandlerTableTest : public InTempDir<::testing::TestWithParam<HandlerCase>> {};

}  // namespace orvane::testing
