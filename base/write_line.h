// WriteLine: one text line and its LF to a descriptor, in one write where the
// system takes it whole (a short write is finished, an interrupted one retried).
// A descriptor that takes nothing loses the line: reporting never stops the service.
#pragma once

#include <string_view>

namespace orvane {

void WriteLine(int fd, std::string_view text);

}  // namespace orvane
