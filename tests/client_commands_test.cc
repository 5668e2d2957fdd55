// Typed calls against an in-process agent that records requests and answers chosen
// replies: code and payload layout per command, decoding, arguments refused before
// sending, sends and reads that cannot hang on a stuck agent, and a failed call
// that closes the connection so no later call takes a stale reply.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/commands.h"
#include "client/request.h"
#include "tests/support/case_name.h"
#include "tests/support/hand_agent.h"
#include "tests/support/in_process_service.h"
#include "tests/support/recording_agent.h"
#include "tests/support/silent_listener.h"

namespace orvane::client {
namespace {

using namespace std::string_literals;

using Request = testing::RecordedRequest;

class ClientRecordingAgentTest : public ::testing::Test {
 protected:
  ClientRecordingAgentTest() : service_(testing::WithCommands(agent_.Commands())) {}

  void Answer(std::string reply) { agent_.Answer(std::move(reply)); }
  std::vector<Request> Requests() const { return agent_.Requests(); }

  testing::RecordingAgent agent_;  // before the service, which uses its table
  testing::InProcessService service_;
};

struct LayoutCase {
  const char* name;
  std::function<std::string(OrvaneClient&)> call;
  Request request;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ClientCommandLayoutTest : public ClientRecordingAgentTest,
                          public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ClientCommandLayoutTest, SendsItsCodeAndPayloadAndReturnsTheReplyText) {
  Answer("canned failure: 5");
  auto client = service_.Connect();
  EXPECT_EQ(GetParam().call(*client), "canned failure: 5");
  EXPECT_EQ(Requests(), std::vector<Request>{GetParam().request});
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ClientCommandLayoutTest,
    ::testing::Values(
        LayoutCase{"MakeSymLinkLinkPathFirst",
                   [](OrvaneClient& c) { return MakeSymLink(c, "/srv/link", "../target"); },
                   {2, "/srv/link\0../target"s}},
        LayoutCase{"RemoveDir", [](OrvaneClient& c) { return RemoveDir(c, "/srv/d/"); },
                   {3, "/srv/d/"}},
        LayoutCase{"CreateDir", [](OrvaneClient& c) { return CreateDir(c, "a/b/c"); },
                   {4, "a/b/c"}},
        LayoutCase{"SetAgeDecimalText",
                   [](OrvaneClient& c) { return SetAge(c, "/f", 1000000000); },
                   {5, "/f\0" "1000000000"s}},
        LayoutCase{"SetAgeNegative", [](OrvaneClient& c) { return SetAge(c, "/f", -2147483647 - 1); },
                   {5, "/f\0-2147483648"s}},
        LayoutCase{"RemoveFileRawBytes", [](OrvaneClient& c) { return RemoveFile(c, "/x\xff\n"); },
                   {6, "/x\xff\n"}},
        LayoutCase{"RenameEntryOldFirst",
                   [](OrvaneClient& c) { return RenameEntry(c, "/tmp/x", "/tmp/y"); },
                   {7, "/tmp/x\0/tmp/y"s}},
        LayoutCase{"SecondArgumentMayHoldZero",
                   [](OrvaneClient& c) { return RenameEntry(c, "a", "b\0c"s); },
                   {7, "a\0b\0c"s}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ClientRecordingAgentTest, ListDirDecodesTheListing) {
  Answer("x\0" "5\0" "6\0" "48\0\0" "l\0" "-7\0" "3\0" "1056\0" "t/u\0"s);
  auto client = service_.Connect();
  const std::vector<ListingRecord> expected = {{"x", 5, 6, 48, ""}, {"l", -7, 3, 1056, "t/u"}};
  EXPECT_EQ(ListDir(*client, "/srv/*"), expected);
  EXPECT_EQ(Requests(), (std::vector<Request>{{1, "/srv/*"}}));
}

TEST_F(ClientRecordingAgentTest, ListDirRejectsAMalformedListing) {
  Answer("x\0" "5\0" "6\0" "48\0"s);
  auto client = service_.Connect();
  EXPECT_THROW(ListDir(*client, "*"), MalformedReply);
}

TEST_F(ClientRecordingAgentTest, ArgumentsNoRequestCanCarryAreRefusedBeforeSending) {
  auto client = service_.Connect();
  // The agent would drop the connection for an empty CreateDir path, and would
  // split a first argument at its own 0x00 byte.
  EXPECT_THROW(CreateDir(*client, ""), std::invalid_argument);
  EXPECT_THROW(MakeSymLink(*client, "a\0b"s, "t"), std::invalid_argument);
  EXPECT_THROW(RenameEntry(*client, "a\0b"s, "c"), std::invalid_argument);
  EXPECT_THROW(SetAge(*client, "a\0b"s, 0), std::invalid_argument);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(RemoveDir(*client, "still/usable"), "");
}

using testing::SilentListener;

TEST(ClientTimeoutTest, ARequestTheAgentNeverReadsEndsInClientError) {
  SilentListener listener;
  ClientOptions options;
  options.port = listener.port();
  options.read_timeout = std::chrono::milliseconds(200);
  OrvaneClient client(options);
  // Far more than the loopback socket buffers hold, so sending must wait.
  const std::string payload(64 << 20, 'p');
  try {
    client.Call(6, payload);
    FAIL() << "the request was taken whole";
  } catch (const ClientError& error) {
    EXPECT_STREQ(error.what(), "timed out sending the request");
  }
}

TEST(ClientTimeoutTest, AReplyThatNeverComesEndsInClientError) {
  SilentListener listener;
  ClientOptions options;
  options.port = listener.port();
  options.read_timeout = std::chrono::milliseconds(200);
  OrvaneClient client(options);
  try {
    client.Call(1, "");
    FAIL() << "a reply arrived";
  } catch (const ClientError& error) {
    EXPECT_STREQ(error.what(), "timed out waiting for the reply");
  }
}

// ---- a failed call ends the connection ------------------------------------------

// What the agent sends while the client waits for the first reply, and what it
// sends once the client has given up: the late bytes plus a reply to a second
// request. A client that kept the connection would take these as its next answer.
struct StaleReplyCase {
  const char* name;
  std::string before_failure;
  std::string after_failure;
  const char* failure;
};

void PrintTo(const StaleReplyCase& c, std::ostream* os) { *os << c.name; }

class ClientFailedCallTest : public ::testing::TestWithParam<StaleReplyCase> {};

TEST_P(ClientFailedCallTest, ClosesTheConnectionSoNoLaterCallTakesAStaleReply) {
  testing::HandAgent agent;
  ClientOptions options;
  options.port = agent.port();
  options.read_timeout = std::chrono::milliseconds(200);
  OrvaneClient client(options);
  agent.Accept();

  ASSERT_TRUE(agent.Send(GetParam().before_failure));
  try {
    client.Call(1, "first");
    FAIL() << "the first call returned";
  } catch (const ClientError& error) {
    EXPECT_STREQ(error.what(), GetParam().failure);
  }
  EXPECT_FALSE(client.open());
  EXPECT_EQ(agent.Read(8 + 5), EncodeRequest(1, "first"));
  // A client that closed with unread bytes has reset the connection: then these
  // bytes have nowhere to go, which is as good.
  agent.Send(GetParam().after_failure);

  try {
    const std::string reply = client.Call(1, "second");
    FAIL() << "the second call returned \"" << reply << "\"";
  } catch (const ClientError& error) {
    EXPECT_STREQ(error.what(), "connection closed after an earlier failed call; connect again");
  }
  EXPECT_THROW(client.ReadReply(), ClientError);
  // The second request never left: the agent sees the end of the stream instead.
  EXPECT_TRUE(agent.ClientClosed());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ClientFailedCallTest,
    ::testing::Values(
        StaleReplyCase{"ReplyAfterTheTimeout", "",
                       testing::ReplyFrame("late") + testing::ReplyFrame("second"),
                       "timed out waiting for the reply"},
        StaleReplyCase{"ShortReply", testing::ReplyFrame("late reply").substr(0, 7),
                       testing::ReplyFrame("late reply").substr(7) + testing::ReplyFrame("second"),
                       "timed out waiting for the reply"},
        StaleReplyCase{"MalformedLength", "\xff\xff\xff\xff" + testing::ReplyFrame("stale"),
                       testing::ReplyFrame("second"), "malformed reply length"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::client
