// How orvanectl names things in its own messages, as coreutils words them:
// operands in single quotes ("cannot move 'a' to 'b'"), a failure as the meaning
// of its error number with the number after it ("Is a directory (21)"). Pure
// functions over bytes; a control byte never reaches the terminal raw.
#pragma once

#include <string>
#include <string_view>

namespace orvane::ctl {

// 'name' for a plain name, the shell-escape quoting of ls -b otherwise.
std::string QuoteOperand(std::string_view name);

// "Is a directory (21)" for the agent's "<prefix> failed: 21"; a reply without a
// number the system knows comes back as the agent's text, made safe to print.
std::string FailureReason(std::string_view reply);

}  // namespace orvane::ctl
