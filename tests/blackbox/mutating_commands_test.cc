// The six mutating commands served end to end by the real orvane-proxy binary on
// port 4532: one request each, checked on the file system afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "client/orvane_client.h"
#include "tests/support/raw_peer.h"
#include "tests/support/service_process.h"
#include "tests/support/temp_dir.h"

namespace orvane::testing {
namespace {

using namespace std::string_literals;


struct Step {
  std::int32_t code;
  std::string first;   // relative to the test directory
  std::string second;  // appended after a 0x00 when not empty
  bool second_is_path;  // then also relative to the test directory
  std::string reply;
};

TEST(MutatingCommandsBinary, SixCommandsEndToEnd) {
  TempDir dir;
  ServiceProcess service;
  ASSERT_TRUE(WaitListening(kPort));
  client::ClientOptions options;
  options.port = kPort;
  options.read_timeout = std::chrono::seconds(10);
  client::OrvaneClient client(options);

  const Step steps[] = {
      {4, "a\\b/c", "", false, ""},                          // CreateDir, backslash as separator
      {4, "a/b/c", "", false, ""},                           // already there
      {6, "a", "", false, "RemoveFile failed: 21"},          // RemoveFile on a directory
      {2, "a/b/c/link", "target", true, ""},                 // MakeSymLink over a file
      {5, "a/b/c/link", "1000000000", false, ""},            // SetAge through the link
      {7, "a/b/c/link", "a/moved", true, ""},                // RenameEntry
      {6, "a/moved", "", false, ""},                         // RemoveFile
      {3, "a/b/c", "", false, ""},                           // RemoveDir
      {3, "a", "", false, "RemoveDir failed: 39"},
      {7, "nothing", "x", true, "SymLink creation failed: 2"},
  };
  WriteFile(dir / "target", "data");
  for (const auto& step : steps) {
    if (step.code == 2) WriteFile(dir / step.first, "replaced");
    std::string payload = dir / step.first;
    if (!step.second.empty()) payload += "\0"s + (step.second_is_path ? dir / step.second : step.second);
    EXPECT_EQ(client.Call(step.code, payload), step.reply) << "code " << step.code << " " << step.first;
  }
  struct stat target{};
  ASSERT_EQ(::stat((dir / "target").c_str(), &target), 0);
  EXPECT_EQ(target.st_mtime, 1000000000);
  EXPECT_TRUE(Exists(dir / "a/b"));
  EXPECT_FALSE(Exists(dir / "a/b/c"));
  EXPECT_FALSE(Exists(dir / "a/moved"));
}

TEST(MutatingCommandsBinary, EmptyCreateDirClosesTheConnection) {
  ServiceProcess service;
  ASSERT_TRUE(WaitListening(kPort));
  RawPeer peer(kPort);
  ASSERT_TRUE(peer.connected());
  peer.Send(Frame(4, ""));
  EXPECT_TRUE(peer.ClosedWithoutReply());
}

}  // namespace
}  // namespace orvane::testing
