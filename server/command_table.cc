// Code-to-handler map. Adding a command is one row.
#include "server/command_table.h"

#include "protocol/failures.h"

namespace orvane {

namespace {

constexpr CommandEntry kCommands[] = {
    {1, ListDir},   {2, MakeSymLink}, {3, RemoveDir},   {4, CreateDir},
    {5, SetAge},    {6, RemoveFile},  {7, RenameEntry},
};

}  // namespace

CommandTable ShippedCommands() { return kCommands; }

void RunCommand(const TCmd& cmd, std::string& reply, CommandTable table) {
  for (const auto& entry : table) {
    if (entry.code == cmd.Code) {
      entry.handler(cmd.Data, reply);
      return;
    }
  }
  throw RequestRefused("Unknown command");
}

}  // namespace orvane
