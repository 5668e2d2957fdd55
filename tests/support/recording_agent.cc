// One recording row per command of the wire; every row records into the agent that
// built it, under its one mutex, since connections run in parallel.
#include "tests/support/recording_agent.h"

namespace orvane::testing {

RecordingAgent::RecordingAgent(std::string answer) : reply_(std::move(answer)) {
  for (const CommandFacts& facts : kCommandFacts) {
    commands_.push_back({facts, [this, code = facts.code](const HandlerContext&, std::string_view payload,
                                                          ReplyBuffer& reply) {
                           return Record(code, payload, reply);
                         }});
  }
}

Outcome RecordingAgent::Record(std::int32_t code, std::string_view payload, ReplyBuffer& reply) {
  std::lock_guard lock(mutex_);
  requests_.push_back({code, std::string(payload)});
  reply.Assign(reply_);
  return kDone;
}

void RecordingAgent::Answer(std::string reply) {
  std::lock_guard lock(mutex_);
  requests_.clear();
  reply_ = std::move(reply);
}

std::vector<RecordedRequest> RecordingAgent::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace orvane::testing
