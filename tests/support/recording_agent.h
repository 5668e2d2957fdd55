// A command table for in-process services whose seven handlers record every
// request and answer the reply the test chose, without touching the file system.
// Each agent owns its record; its table lives as long as it does. Any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/command_table.h"

namespace orvane::testing {

struct RecordedRequest {
  std::int32_t code;
  std::string payload;
  bool operator==(const RecordedRequest&) const = default;
};

class RecordingAgent {
 public:
  // answer: the reply every request gets until Answer changes it.
  explicit RecordingAgent(std::string answer = {});
  RecordingAgent(const RecordingAgent&) = delete;
  RecordingAgent& operator=(const RecordingAgent&) = delete;

  // Must outlive every server it is handed to.
  CommandTable Commands() const { return commands_; }

  // Clears the record and sets the reply every later request gets.
  void Answer(std::string reply);

  std::vector<RecordedRequest> Requests() const;
  int Runs() const { return static_cast<int>(Requests().size()); }

 private:
  Outcome Record(std::int32_t code, std::string_view payload, ReplyBuffer& reply);

  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::string reply_;
  std::vector<CommandEntry> commands_;
};

}  // namespace orvane::testing
