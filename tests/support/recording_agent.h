// A command table for in-process services whose seven handlers record every
// request and answer the reply the test chose: lets client-side tests check
// exactly which code and payload went out, without touching the file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/command_table.h"

namespace orvane::testing {

struct RecordedRequest {
  std::int32_t code;
  std::string payload;
  bool operator==(const RecordedRequest&) const = default;
};

CommandTable RecordingCommands();

// Clears the record and sets the reply every later request gets.
void AnswerRecorded(std::string reply);

std::vector<RecordedRequest> RecordedRequests();

}  // namespace orvane::testing
