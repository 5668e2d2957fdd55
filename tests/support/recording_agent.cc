// Recording command table; guarded by one mutex since connections run in parallel.
#include "tests/support/recording_agent.h"

#include <mutex>

namespace orvane::testing {

namespace {

std::mutex g_mutex;
std::vector<RecordedRequest> g_requests;
std::string g_reply;

template <std::int32_t Code>
void Record(const HandlerContext&, std::string_view payload, ReplyBuffer& reply) {
  std::lock_guard lock(g_mutex);
  g_requests.push_back({Code, std::string(payload)});
  reply.Assign(g_reply);
}

constexpr CommandEntry kRecording[] = {
    {1, Record<1>}, {2, Record<2>}, {3, Record<3>}, {4, Record<4>},
    {5, Record<5>}, {6, Record<6>}, {7, Record<7>},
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
