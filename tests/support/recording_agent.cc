// Recording command table; guarded by one mutex since connections run in parallel.
#include "tests/support/recording_agent.h"

#include <mutex>

namespace orvane::testing {

namespace {

std::mutex g_mutex;
std::vector<RecordedRequest> g_requests;
std::string g_reply;

template <std::int32_t Code>
Outcome Record(const HandlerContext&, std::string_view payload, ReplyBuffer& reply) {
  std::lock_guard lock(g_mutex);
  g_requests.push_back({Code, std::string(payload)});
  reply.Assign(g_reply);
  return kDone;
}

constexpr CommandEntry kRecording[] = {
    {kCommandFacts[0], Record<1>}, {kCommandFacts[1], Record<2>}, {kCommandFacts[2], Record<3>},
    {kCommandFacts[3], Record<4>}, {kCommandFacts[4], Record<5>}, {kCommandFacts[5], Record<6>},
    {kCommandFacts[6], Record<7>},
};

}  // namespace

CommandTable RecordingCommands() { return kRecording; }

void AnswerRecorded(std::string reply) {
  std::lock_guard lock(g_mutex);
  g_requests.clear();
  g_reply = std::move(reply);
}

std::vector<RecordedRequest> RecordedRequests() {
  std::lock_guard lock(g_mutex);
  return g_requests;
}

}  // namespace orvane::testing
