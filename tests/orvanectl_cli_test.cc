// orvanectl run as a program against in-process agents on ephemeral loopback ports:
// recording agents show what each command sends and how replies are shown, the
// shipped table a real tree, and dead, closing or silent agents exit status 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "client/shell_quoting.h"
#include "tests/fs_entry_table.h"
#include "protocol/little_endian.h"
#include "tests/support/case_name.h"
#include "tests/support/hand_agent.h"
#include "tests/support/loopback.h"
#include "tests/support/in_process_service.h"
#include "tests/support/recording_agent.h"
#include "tests/support/pipe.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"

namespace orvane::testing {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

// ---- running the binary -------------------------------------------------------

struct CtlRun {
  int status = -1;  // -1: killed after the bound or the output cap, or not exited normally
  std::string out;
  std::string err;
  long peak_rss_kib = 0;  // the tool's resident high-water mark, as last read while it ran
};

// More output than any case needs: a run past it never ends by itself.
constexpr std::size_t kOutputCap = std::size_t{64} << 20;

enum class Stdout { kPipe, kTerminal };

// A pseudo-terminal in raw mode, so the bytes read back are the bytes written:
// `read` is the side the test reads, `write` the one the tool writes to.
Pipe OpenTerminal() {
  Pipe out;
  out.read = OpenPseudoTerminal();
  if (!out.read) throw std::runtime_error(kNoPseudoTerminal);
  out.write.reset(::open(::ptsname(out.read.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios mode{};
  if (!out.write || ::tcgetattr(out.write.get(), &mode) != 0) throw std::runtime_error("no terminal side");
  ::cfmakeraw(&mode);
  ::tcsetattr(out.write.get(), TCSANOW, &mode);
  return out;
}

// VmHWM of a running process, 0 once it has ended. (The rusage of a waited child
// will not do: it counts the memory of the test process that forked it.)
long ResidentHighWaterKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Runs orvanectl with args; a run still going after `bound`, or past kOutputCap
// bytes of output, is killed. Standard output is a pipe, or a terminal to see
// what an admin at a console gets. A non-zero address_space_limit caps the tool's
// address space (RLIMIT_AS), which its resident memory can never pass: an
// allocation beyond it fails.
CtlRun RunCtl(const std::vector<std::string>& args, std::chrono::milliseconds bound = 20s,
              Stdout stdout_kind = Stdout::kPipe, rlim_t address_space_limit = 0) {
  Pipe out_pipe = stdout_kind == Stdout::kTerminal ? OpenTerminal() : MakePipe();
  Pipe err_pipe = MakePipe();
  std::vector<char*> argv;
  std::string binary = ORVANECTL_BINARY;
  argv.push_back(binary.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out_pipe.write.get(), STDOUT_FILENO);
    ::dup2(err_pipe.write.get(), STDERR_FILENO);
    const rlimit limit{address_space_limit, address_space_limit};
    if (address_space_limit != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  out_pipe.write.reset();
  err_pipe.write.reset();
  CtlRun run;
  UniqueFd* ends[2] = {&out_pipe.read, &err_pipe.read};
  pollfd fds[2] = {{out_pipe.read.get(), POLLIN, 0}, {err_pipe.read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_pipes = 2;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool killed = false;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || run.out.size() + run.err.size() > kOutputCap) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        run.peak_rss_kib = std::max(run.peak_rss_kib, ResidentHighWaterKib(pid));
      } else {
        ends[i]->reset();
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

std::vector<std::string> At(std::uint16_t port, std::vector<std::string> args) {
  args.insert(args.begin(), {"-p", std::to_string(port), "--timeout", "5"});
  return args;
}

// ---- reading the tool's JSON back -------------------------------------------------

using Json = nlohmann::json;

// The tool's output as a document; fails on anything that is not strict JSON, and
// on a key written twice in one object, which readers resolve differently.
Json ParseJson(const std::string& text) {
  std::vector<std::set<std::string>> keys;  // one set per object still open
  return Json::parse(text, [&keys](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end) keys.pop_back();
    if (event == Json::parse_event_t::key && !keys.back().insert(parsed.get<std::string>()).second) {
      throw std::runtime_error("duplicate key " + parsed.dump());
    }
    return true;
  });
}

std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// The exact bytes of a name or target field: the _hex field when present.
std::string RawField(const Json& record, const std::string& key) {
  return record.contains(key + "_hex") ? Unhex(record.at(key + "_hex").get<std::string>())
                                       : record.at(key).get<std::string>();
}

// ---- an agent that records requests and answers chosen replies ----------------

using Request = testing::RecordedRequest;

class CtlRecordingTest : public ::testing::Test {
 protected:
  CtlRecordingTest() : service_(testing::WithCommands(agent_.Commands())) {}

  void Answer(std::string reply) { agent_.Answer(std::move(reply)); }
  std::vector<Request> Requests() const { return agent_.Requests(); }
  CtlRun Ctl(std::vector<std::string> args, Stdout stdout_kind = Stdout::kPipe) {
    return RunCtl(At(service_.port(), std::move(args)), 20s, stdout_kind);
  }

  testing::RecordingAgent agent_;  // before the service, which uses its table
  InProcessService service_;
};

// The worked listing: a file, a link, and names that are not plain ASCII.
const std::string kListing =
    "report.txt\0" "1000000000\0" "1234\0" "32\0\0"
    "report-latest\0" "1073741824\0" "23\0" "1056\0" "archive/report-2023.txt\0"
    "caf\xc3\xa9\0" "-1\0" "4096\0" "48\0\0"
    "bad\xff\"\n\0" "0\0" "0\0" "1056\0" "t\x01\xfe\0"s;

// The requests a command sends, in order; the agent answers "" to each: success,
// or an empty listing (nothing at a path looked at first).
// kListing as ls prints it: sorted by name bytes, alone and with -l.
const std::string kSortedNames = "bad\xff\"\n\ncaf\xc3\xa9\nreport-latest\nreport.txt\n";
const std::string kLongSorted =
    "-l---    0 1970-01-01T00:00:00Z bad\xff\"\n -> t\x01\xfe\n"
    "d---- 4096 1969-12-31T23:59:59Z caf\xc3\xa9\n"
    "-l---   23 2004-01-10T13:37:04Z report-latest -> archive/report-2023.txt\n"
    "----- 1234 2001-09-09T01:46:40Z report.txt\n";

struct SendCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<Request> requests;
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class CtlSendTest : public CtlRecordingTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(CtlSendTest, SuccessSendsTheRequestAndPrintsNothing) {
  const CtlRun run = Ctl(GetParam().args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Requests(), GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CtlSendTest,
    ::testing::Values(
        SendCase{"Rmdir", {"rmdir", "/srv/a/"}, {{3, "/srv/a/"}}},
        SendCase{"Rm", {"rm", "/srv/x"}, {{6, "/srv/x"}}},
        SendCase{"RmSeveralInOrder", {"rm", "/b", "/a", "/c"}, {{6, "/b"}, {6, "/a"}, {6, "/c"}}},
        SendCase{"RmDashNameAfterDoubleDash", {"rm", "--", "-x"}, {{6, "-x"}}},
        SendCase{"LnLinkPathFirstOnTheWire", {"ln", "-sf", "../t", "/srv/l"},
                 {{2, "/srv/l\0../t"s}}},
        SendCase{"MkdirP", {"mkdir", "-p", "/srv/a/b"}, {{4, "/srv/a/b"}}},
        SendCase{"MkdirPSeveralInOrder", {"mkdir", "-p", "/b", "/a"}, {{4, "/b"}, {4, "/a"}}},
        SendCase{"SettimeSeconds", {"settime", "/f", "@1000000000"}, {{5, "/f\0" "1000000000"s}}},
        SendCase{"SettimeNegative", {"settime", "/f", "@-5"}, {{5, "/f\0-5"s}}},
        SendCase{"SettimeIso", {"settime", "/f", "2001-09-09T01:46:40Z"},
                 {{5, "/f\0" "1000000000"s}}},
        SendCase{"SettimeIsoOffset", {"settime", "/f", "2001-09-09T03:46:40+02:00"},
                 {{5, "/f\0" "1000000000"s}}},
        SendCase{"SettimeBeforeEpoch", {"settime", "/f", "1901-12-13T20:45:52Z"},
                 {{5, "/f\0-2147483648"s}}},
        SendCase{"SettimeSeveralInOrder", {"settime", "/b", "/a", "@7"},
                 {{5, "/b\0" "7"s}, {5, "/a\0" "7"s}}},
        // mv looks at NEW first: a directory there would take OLD inside it.
        SendCase{"Mv", {"mv", "/tmp/x", "/tmp/y"}, {{1, "/tmp/y"}, {7, "/tmp/x\0/tmp/y"s}}},
        SendCase{"MvDashTLooksAtNothing", {"mv", "-T", "/tmp/x", "/tmp/y"},
                 {{7, "/tmp/x\0/tmp/y"s}}},
        SendCase{"GlobalOptionsLongForms", {"--host=127.0.0.1", "rm", "/x"}, {{6, "/x"}}},
        SendCase{"GlobalOptionsAfterTheCommand", {"rm", "/x", "-H", "127.0.0.1", "--timeout=4"},
                 {{6, "/x"}}},
        SendCase{"GlobalOptionBetweenOperands", {"mv", "-T", "/a", "--host", "127.0.0.1", "/b"},
                 {{7, "/a\0/b"s}}},
        SendCase{"NothingGlobalAfterDoubleDash", {"rm", "--", "-H"}, {{6, "-H"}}}),
    [](const auto& info) { return info.param.name; });

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  std::string reply;
  std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CtlFailureTest : public CtlRecordingTest,
                       public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CtlFailureTest, FailureReplyGoesToStderrWithItsMeaningAndStatus1) {
  Answer(GetParam().reply);
  const CtlRun run = Ctl(GetParam().args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CtlFailureTest,
    ::testing::Values(
        FailureCase{"Rm", {"rm", "/x"}, "RemoveFile failed: 2",
                    "orvanectl: rm /x: RemoveFile failed: 2 (No such file or directory)\n"},
        FailureCase{"Rmdir", {"rmdir", "/d"}, "RemoveDir failed: 39",
                    "orvanectl: rmdir /d: RemoveDir failed: 39 (Directory not empty)\n"},
        FailureCase{"MkdirP", {"mkdir", "-p", "/d"}, "CreateDir failed: 13",
                    "orvanectl: mkdir -p /d: CreateDir failed: 13 (Permission denied)\n"},
        FailureCase{"Ln", {"ln", "-s", "-f", "t", "/l"}, "SymLink creation failed: 13",
                    "orvanectl: ln: failed to create symbolic link '/l': Permission denied (13)\n"},
        FailureCase{"RmForceStillReportsOtherFailures", {"rm", "-f", "/x"}, "RemoveFile failed: 21",
                    "orvanectl: rm -f /x: RemoveFile failed: 21 (Is a directory)\n"},
        FailureCase{"Settime", {"settime", "/f", "@0"}, "SetAge failed: 1",
                    "orvanectl: settime /f @0: SetAge failed: 1 (Operation not permitted)\n"},
        // Several operands: each failure under its own operand, as coreutils words them.
        FailureCase{"RmSeveral", {"rm", "-f", "/a", "/b"}, "RemoveFile failed: 13",
                    "orvanectl: rm -f /a: RemoveFile failed: 13 (Permission denied)\n"
                    "orvanectl: rm -f /b: RemoveFile failed: 13 (Permission denied)\n"},
        FailureCase{"MkdirPSeveral", {"mkdir", "/a", "-p", "/b"}, "CreateDir failed: 30",
                    "orvanectl: mkdir -p /a: CreateDir failed: 30 (Read-only file system)\n"
                    "orvanectl: mkdir -p /b: CreateDir failed: 30 (Read-only file system)\n"},
        FailureCase{"SettimeSeveral", {"settime", "/a", "/b", "2001-09-09"}, "SetAge failed: 1",
                    "orvanectl: settime /a 2001-09-09: SetAge failed: 1 (Operation not permitted)\n"
                    "orvanectl: settime /b 2001-09-09: SetAge failed: 1 (Operation not permitted)\n"},
        // The agent's prefix for a rename speaks of links: mv says what it tried.
        FailureCase{"MvSaysWhatItTried", {"mv", "-T", "/a", "/b c"}, "SymLink creation failed: 18",
                    "orvanectl: mv: cannot move '/a' to '/b c': Invalid cross-device link (18)\n"},
        FailureCase{"MvUnreadableTextAsItCame", {"mv", "-T", "/a", "/b"}, "odd",
                    "orvanectl: mv: cannot move '/a' to '/b': odd\n"},
        FailureCase{"UnreadableTextAsItCame", {"rm", "/x"}, "odd",
                    "orvanectl: rm /x: odd\n"},
        // A hostile text may neither act on the terminal nor forge a line.
        FailureCase{"ControlBytesEscapedAsNamesAre", {"rm", "/x"},
                    "RemoveFile\x1b]0;owned\x07 failed:\norvanectl: rm /y: 2",
                    "orvanectl: rm /x: 'RemoveFile'$'\\033'']0;owned'$'\\a'' failed:'$'\\n'"
                    "'orvanectl: rm /y: 2' (No such file or directory)\n"}),
    [](const auto& info) { return info.param.name; });

// A failure text is kept to its first 64 KiB, cut back to a whole UTF-8 sequence,
// and then says how many bytes were left out, outside the quotes of a text that
// needs them.
struct LongFailureCase {
  const char* name;
  std::string reply;
  std::size_t kept;  // bytes of the reply shown before the count
};

void PrintTo(const LongFailureCase& c, std::ostream* os) { *os << c.name; }

class CtlLongFailureTest : public CtlRecordingTest,
                           public ::testing::WithParamInterface<LongFailureCase> {};

TEST_P(CtlLongFailureTest, KeepsTheFirst64KiBAndCountsTheRest) {
  const std::string& reply = GetParam().reply;
  Answer(reply);
  const CtlRun run = Ctl({"rm", "/x"});
  EXPECT_EQ(run.status, 1);
  std::string shown = client::TerminalText(reply.substr(0, GetParam().kept));
  if (GetParam().kept < reply.size()) {
    shown += " \xe2\x80\xa6(+" + std::to_string(reply.size() - GetParam().kept) + " bytes)";
  }
  EXPECT_EQ(run.err, "orvanectl: rm /x: " + shown + "\n");
}

constexpr std::size_t k64KiB = 65536;

INSTANTIATE_TEST_SUITE_P(
    Texts, CtlLongFailureTest,
    ::testing::Values(
        LongFailureCase{"JustFits", std::string(k64KiB, 'x'), k64KiB},
        LongFailureCase{"OneByteMore", std::string(k64KiB + 1, 'x'), k64KiB},
        LongFailureCase{"ManyTimesTheCap", "RemoveFile failed: " + std::string(300000, 'x'), k64KiB},
        // "é" would be split: its first byte goes with the rest.
        LongFailureCase{"CutBackToAWholeSequence",
                        std::string(k64KiB - 1, 'x') + "\xc3\xa9" + std::string(100, 'y'),
                        k64KiB - 1},
        LongFailureCase{"QuotedWithTheCountOutside", "\x1b" + std::string(k64KiB, 'x'), k64KiB},
        LongFailureCase{"WholeSequenceAtTheEdgeKept",
                        std::string(k64KiB - 2, 'x') + "\xc3\xa9" + std::string(100, 'y'),
                        k64KiB}),
    [](const auto& info) { return info.param.name; });

// A hostile agent's huge answers, played by hand: orvanectl keeps 64 KiB of an
// 8 MiB failure text, and shows a 4 MiB name with a few copies of it at most, so
// it runs within 64 MiB of address space, where a copy per byte of the text or
// a doubling buffer beside each copy would run out.
struct HostileCase {
  const char* name;
  std::vector<std::string> args;
  std::string (*reply)();  // made when the case runs: megabytes each
  int status;
  std::string (*out)();
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// A name that escapes at every other byte, so that it shows five times its size.
std::string HugeName() {
  std::string name;
  name.reserve(4 << 20);
  while (name.size() < (4 << 20)) name += "n\x01";
  return name;
}

std::string HugeRecord() { return HugeName() + "\0" "0\0" "5\0" "32\0\0"s; }

std::string HugeFailureText() {
  std::string text = "RemoveFile failed: ";
  while (text.size() < (8 << 20)) text += "\x1b\x01" "a";
  return text;
}

class CtlHostileAgentTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(CtlHostileAgentTest, HugeAnswersFitIn64MiB) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve far more address space than any limit here";
#endif
  HandAgent agent;
  const std::string reply = GetParam().reply();
  const std::string frame = ReplyFrame(reply);
  std::thread serve([&agent, &frame] {
    try {
      agent.Accept();
      const std::optional<std::string> head = agent.Read(8);
      if (!head || !agent.Read(static_cast<std::size_t>(DecodeInt32(head->substr(4))))) return;
      agent.Send(frame);
    } catch (const std::exception&) {
      // No client came: the run below fails and says why.
    }
  });
  std::vector<std::string> args = {"-p", std::to_string(agent.port()), "--timeout", "30"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const CtlRun run = RunCtl(args, 60s, Stdout::kPipe, rlim_t{64} << 20);
  serve.join();
  EXPECT_EQ(run.status, GetParam().status) << run.err.substr(0, 200);
  EXPECT_TRUE(run.out == GetParam().out()) << run.out.size() << " bytes out";
  if (GetParam().status == 1) {
    EXPECT_LT(run.err.size(), 6 * k64KiB);
    const std::string count = " \xe2\x80\xa6(+" + std::to_string(reply.size() - k64KiB) + " bytes)\n";
    EXPECT_TRUE(run.err.ends_with(count)) << run.err.substr(run.err.size() - 40);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CtlHostileAgentTest,
    ::testing::Values(
        HostileCase{"FailureTextOf8MiB", {"rm", "/x"}, HugeFailureText, 1,
                    [] { return std::string(); }},
        HostileCase{"NameOf4MiBEscaped", {"ls", "-b", "/x/*"}, HugeRecord, 0,
                    [] { return client::ShellEscape(HugeName()) + "\n"; }},
        HostileCase{"NameOf4MiBRaw", {"ls", "-N", "/x/*"}, HugeRecord, 0,
                    [] { return HugeName() + "\n"; }},
        HostileCase{"NameOf4MiBLong", {"ls", "-lb", "/x/*"}, HugeRecord, 0,
                    [] { return "----- 5 1970-01-01T00:00:00Z " + client::ShellEscape(HugeName()) + "\n"; }},
        HostileCase{"NameOf4MiBStat", {"stat", "-b", "/x"}, HugeRecord, 0,
                    [] {
                      return "name: " + client::ShellEscape(HugeName()) +
                             "\ntime: 0 (1970-01-01T00:00:00Z)\nsize: 5\nattributes: 32 ----- (archive)\n";
                    }}),
    [](const auto& info) { return info.param.name; });

TEST_F(CtlRecordingTest, LsSortsByNameBytesAndDashUKeepsTheAgentsOrder) {
  Answer(kListing);
  const CtlRun sorted = Ctl({"ls", "/srv/data/*"});
  EXPECT_EQ(sorted.status, 0) << sorted.err;
  EXPECT_EQ(sorted.out, kSortedNames);
  EXPECT_EQ(Requests(), (std::vector<Request>{{1, "/srv/data/*"}}));

  const CtlRun agent_order = Ctl({"ls", "-U", "/srv/data/*"});
  EXPECT_EQ(agent_order.status, 0) << agent_order.err;
  EXPECT_EQ(agent_order.out, "report.txt\nreport-latest\ncaf\xc3\xa9\nbad\xff\"\n\n");

  // Byte order, as LC_ALL=C ls: '.' before capitals before '_' before small
  // letters before any byte from 0x80 up.
  Answer("\xc3\xa9t\xc3\xa9\0" "0\0" "0\0" "32\0\0" "alpha\0" "0\0" "0\0" "32\0\0"
         "_x\0" "0\0" "0\0" "32\0\0" "Zeta\0" "0\0" "0\0" "32\0\0"
         ".hidden\0" "0\0" "0\0" "34\0\0" "\x7f\0" "0\0" "0\0" "32\0\0"s);
  EXPECT_EQ(Ctl({"ls", "-N", "*"}).out, ".hidden\nZeta\n_x\nalpha\n\x7f\n\xc3\xa9t\xc3\xa9\n");
}

TEST_F(CtlRecordingTest, LsLongShowsLettersSizeUtcTimeNameAndTarget) {
  Answer(kListing);
  const CtlRun run = Ctl({"ls", "-l", "/srv/data/*"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kLongSorted);
  // Letters may come together, as ls takes them.
  EXPECT_EQ(Ctl({"ls", "-Ul", "/srv/data/*"}).out,
            "----- 1234 2001-09-09T01:46:40Z report.txt\n"
            "-l---   23 2004-01-10T13:37:04Z report-latest -> archive/report-2023.txt\n"
            "d---- 4096 1969-12-31T23:59:59Z caf\xc3\xa9\n"
            "-l---    0 1970-01-01T00:00:00Z bad\xff\"\n -> t\x01\xfe\n");
}

// The letters coreutils users type: grouped as they like, -a and -1 taken (every
// listing has all entries, one name a line), -h for sizes as ls -lh shows them.
struct LsFlagsCase {
  const char* name;
  std::vector<std::string> flags;
  std::string out;
};

void PrintTo(const LsFlagsCase& c, std::ostream* os) { *os << c.name; }

class CtlLsFlagsTest : public CtlRecordingTest, public ::testing::WithParamInterface<LsFlagsCase> {};

TEST_P(CtlLsFlagsTest, PrintsWhatTheLettersAskFor) {
  Answer(kListing);
  std::vector<std::string> args = {"ls"};
  args.insert(args.end(), GetParam().flags.begin(), GetParam().flags.end());
  args.push_back("/srv/data/*");
  const CtlRun run = Ctl(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, GetParam().out);
  // The letters are no path: one listing of the pattern.
  EXPECT_EQ(Requests(), (std::vector<Request>{{1, "/srv/data/*"}}));
}

const std::string kLongHuman =
    "-l---    0 1970-01-01T00:00:00Z bad\xff\"\n -> t\x01\xfe\n"
    "d---- 4.0K 1969-12-31T23:59:59Z caf\xc3\xa9\n"
    "-l---   23 2004-01-10T13:37:04Z report-latest -> archive/report-2023.txt\n"
    "----- 1.3K 2001-09-09T01:46:40Z report.txt\n";

INSTANTIATE_TEST_SUITE_P(
    Letters, CtlLsFlagsTest,
    ::testing::Values(
        LsFlagsCase{"DashA", {"-a"}, kSortedNames},
        LsFlagsCase{"DashOne", {"-1"}, kSortedNames},
        LsFlagsCase{"DashOneA", {"-1a"}, kSortedNames},
        LsFlagsCase{"DashLa", {"-la"}, kLongSorted},
        LsFlagsCase{"DashAl", {"-al"}, kLongSorted},
        LsFlagsCase{"DashLh", {"-lh"}, kLongHuman},
        LsFlagsCase{"DashLAndH", {"-l", "-h"}, kLongHuman},
        LsFlagsCase{"DashHWithoutL", {"-h"}, kSortedNames},
        LsFlagsCase{"DashLaUh", {"-laUh"},
                    "----- 1.3K 2001-09-09T01:46:40Z report.txt\n"
                    "-l---   23 2004-01-10T13:37:04Z report-latest -> archive/report-2023.txt\n"
                    "d---- 4.0K 1969-12-31T23:59:59Z caf\xc3\xa9\n"
                    "-l---    0 1970-01-01T00:00:00Z bad\xff\"\n -> t\x01\xfe\n"}),
    [](const auto& info) { return info.param.name; });

// Sizes as GNU ls -lh shows them: powers of 1024, rounded up, one decimal below 10.
TEST_F(CtlRecordingTest, LsDashLhShowsSizesAsGnuLsDoes) {
  const std::vector<std::pair<std::int64_t, std::string>> sizes = {
      {0, "0"},          {23, "23"},        {1023, "1023"},     {1024, "1.0K"},
      {1025, "1.1K"},    {1234, "1.3K"},    {10239, "10K"},     {10240, "10K"},
      {10241, "11K"},    {999999, "977K"},  {1048575, "1.0M"},  {1048576, "1.0M"},
      {1536000, "1.5M"}, {10485760, "10M"}, {107374182400, "100G"},
      {std::numeric_limits<std::int64_t>::max(), "8.0E"}};
  std::string listing;
  for (const auto& [size, shown] : sizes) {
    listing += shown + "\0" "0\0"s + std::to_string(size) + "\0" "32\0\0"s;
  }
  Answer(listing);
  const CtlRun run = Ctl({"ls", "-lhU", "*"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  for (const auto& [size, shown] : sizes) {
    std::string letters, size_column, time, name;
    lines >> letters >> size_column >> time >> name;
    EXPECT_EQ(size_column, shown) << size;
  }
}

TEST_F(CtlRecordingTest, LsJsonParsesBackToTheExactFields) {
  Answer(kListing);
  const CtlRun run = Ctl({"ls", "--json", "/srv/data/*"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json listing = ParseJson(run.out);
  ASSERT_EQ(listing.size(), 4u);

  const Json& file = listing[0];
  EXPECT_EQ(file.at("name").get<std::string>(), "report.txt");
  EXPECT_FALSE(file.contains("name_hex"));
  EXPECT_EQ(file.at("time"), 1000000000);
  EXPECT_EQ(file.at("time_utc").get<std::string>(), "2001-09-09T01:46:40Z");
  EXPECT_EQ(file.at("size"), 1234);
  EXPECT_EQ(file.at("attr"), 32);
  EXPECT_EQ(file.at("attributes").size(), 1u);
  EXPECT_EQ(file.at("attributes").at(0).get<std::string>(), "archive");
  EXPECT_EQ(file.at("target").get<std::string>(), "");

  const Json& link = listing[1];
  EXPECT_EQ(link.at("target").get<std::string>(), "archive/report-2023.txt");
  EXPECT_EQ(link.at("attributes").at(1).get<std::string>(), "symlink");

  const Json& utf8 = listing[2];
  EXPECT_EQ(utf8.at("name").get<std::string>(), "caf\xc3\xa9");
  EXPECT_FALSE(utf8.contains("name_hex"));
  EXPECT_EQ(utf8.at("time"), -1);
  EXPECT_EQ(utf8.at("attributes").at(0).get<std::string>(), "directory");

  // Bytes that are not UTF-8 survive through the _hex fields; the text fields are
  // still valid JSON with the control bytes escaped.
  const Json& odd = listing[3];
  EXPECT_EQ(RawField(odd, "name"), "bad\xff\"\n");
  EXPECT_EQ(odd.at("name").get<std::string>(), "bad\xef\xbf\xbd\"\n");
  EXPECT_EQ(RawField(odd, "target"), "t\x01\xfe");
}

// Names as a terminal shows them: escaped there by default, raw into a pipe, and
// -b / -N to choose either way. A name with a newline must not forge a line.
struct NameStyleCase {
  const char* name;
  std::vector<std::string> args;
  Stdout stdout_kind;
  std::string out;
};

void PrintTo(const NameStyleCase& c, std::ostream* os) { *os << c.name; }

class CtlNameStyleTest : public CtlRecordingTest,
                         public ::testing::WithParamInterface<NameStyleCase> {};

TEST_P(CtlNameStyleTest, ShowsNamesAndTargetsInTheChosenStyle) {
  if (GetParam().stdout_kind == Stdout::kTerminal && !HasPseudoTerminal()) {
    GTEST_SKIP() << kNoPseudoTerminal;
  }
  const bool stat = GetParam().args[0] == "stat";
  Answer(stat ? "evil\x1b]0;owned\x07\0" "0\0" "3\0" "1056\0" "a\nb\0"s : kListing);
  const CtlRun run = Ctl(GetParam().args, GetParam().stdout_kind);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, GetParam().out);
}

const std::string kEscapedNames =
    "'bad'$'\\377''\"'$'\\n'\ncaf\xc3\xa9\nreport-latest\nreport.txt\n";

INSTANTIATE_TEST_SUITE_P(
    Styles, CtlNameStyleTest,
    ::testing::Values(
        NameStyleCase{"TerminalEscapes", {"ls", "/srv/*"}, Stdout::kTerminal, kEscapedNames},
        NameStyleCase{"TerminalLiteral", {"ls", "-N", "/srv/*"}, Stdout::kTerminal, kSortedNames},
        NameStyleCase{"TerminalLiteralLong", {"ls", "--literal", "/srv/*"}, Stdout::kTerminal,
                      kSortedNames},
        NameStyleCase{"PipeRaw", {"ls", "/srv/*"}, Stdout::kPipe, kSortedNames},
        NameStyleCase{"PipeEscape", {"ls", "-b", "/srv/*"}, Stdout::kPipe, kEscapedNames},
        NameStyleCase{"PipeEscapeLongForm", {"ls", "--escape", "-l", "/srv/*"}, Stdout::kPipe,
                      "-l---    0 1970-01-01T00:00:00Z 'bad'$'\\377''\"'$'\\n' -> "
                      "'t'$'\\001\\376'\n"
                      "d---- 4096 1969-12-31T23:59:59Z caf\xc3\xa9\n"
                      "-l---   23 2004-01-10T13:37:04Z report-latest -> archive/report-2023.txt\n"
                      "----- 1234 2001-09-09T01:46:40Z report.txt\n"},
        NameStyleCase{"StatTerminal", {"stat", "/srv/evil"}, Stdout::kTerminal,
                      "name: 'evil'$'\\033'']0;owned'$'\\a'\n"
                      "time: 0 (1970-01-01T00:00:00Z)\n"
                      "size: 3\n"
                      "attributes: 1056 -l--- (archive symlink)\n"
                      "target: 'a'$'\\n''b'\n"},
        NameStyleCase{"StatPipeLiteral", {"stat", "-N", "/srv/evil"}, Stdout::kPipe,
                      "name: evil\x1b]0;owned\x07\n"
                      "time: 0 (1970-01-01T00:00:00Z)\n"
                      "size: 3\n"
                      "attributes: 1056 -l--- (archive symlink)\n"
                      "target: a\nb\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CtlRecordingTest, EmptyListingOfAPatternIsNoLinesOrAnEmptyArray) {
  Answer("");
  const CtlRun lines = Ctl({"ls", "/nothing/a*"});
  EXPECT_EQ(lines.status, 0);
  EXPECT_EQ(lines.out, "");
  EXPECT_EQ(lines.err, "");
  const CtlRun json = Ctl({"ls", "--json", "/nothing/a*"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "[]\n");
}

// "*" matches "." and ".." in every directory the agent can read: an empty
// listing of DIR/* is a directory it could not open, as ls says of one.
TEST_F(CtlRecordingTest, EmptyListingOfAWholeDirectoryCannotOpenIt) {
  Answer("");
  for (const auto& [args, directory] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"ls", "/root/*"}, "/root"},
           {{"ls", "-l", "/root//*"}, "/root"},
           {{"ls", "--json", "/root/*"}, "/root"},
           {{"ls", "-R", "/root/*"}, "/root"},
           {{"ls", "*"}, "."},
           {{"ls", "/*"}, "/"}}) {
    const CtlRun run = Ctl(args);
    EXPECT_EQ(run.status, 2) << args[1];
    EXPECT_EQ(run.out, "") << args[1];
    EXPECT_EQ(run.err, "orvanectl: ls: cannot open directory '" + directory +
                           "': the agent could not read it\n");
  }
}

TEST_F(CtlRecordingTest, StatDescribesTheOneEntry) {
  Answer("report-latest\0" "1073741824\0" "23\0" "1072\0" "archive\0"s);
  const CtlRun run = Ctl({"stat", "/srv/data/report-latest"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "name: report-latest\n"
            "time: 1073741824 (2004-01-10T13:37:04Z)\n"
            "size: 23\n"
            "attributes: 1072 dl--- (directory archive symlink)\n"
            "target: archive\n");
  EXPECT_EQ(Requests(), (std::vector<Request>{{1, "/srv/data/report-latest"}}));

  const CtlRun json = Ctl({"stat", "--json", "/srv/data/report-latest"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(ParseJson(json.out).at("target").get<std::string>(), "archive");
}

TEST_F(CtlRecordingTest, StatOfAMissingEntryIsStatus1) {
  Answer("");
  const CtlRun run = Ctl({"stat", "/nope"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "orvanectl: stat /nope: no such entry, or it cannot be examined\n");
}

TEST_F(CtlRecordingTest, MalformedListingIsStatus2) {
  Answer("name\0" "12x\0" "1\0" "32\0\0"s);
  const CtlRun run = Ctl({"ls", "*"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("orvanectl: ls *: malformed listing: record 1: time field"),
            std::string::npos)
      << run.err;
}

// The port may follow the command too, where the command has no -p of its own:
// mkdir -p is mkdir's.
TEST_F(CtlRecordingTest, PortAfterTheCommandUnlessTheCommandTakesDashP) {
  const std::string port = std::to_string(service_.port());
  const CtlRun rm = RunCtl({"rm", "/x", "-p", port});
  EXPECT_EQ(rm.status, 0) << rm.err;
  const CtlRun mkdir = RunCtl({"mkdir", "-p", "/a", "--port", port});
  EXPECT_EQ(mkdir.status, 0) << mkdir.err;
  EXPECT_EQ(Requests(), (std::vector<Request>{{6, "/x"}, {4, "/a"}}));
}

TEST_F(CtlRecordingTest, PingMakesOneEmptyListingRequest) {
  const CtlRun run = Ctl({"ping"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("127.0.0.1:" + std::to_string(service_.port()) + " answered in ", 0), 0u)
      << run.out;
  EXPECT_EQ(Requests(), (std::vector<Request>{{1, ""}}));
}

// ---- ls -R against an agent that lies: the same listing for every directory ----

// A listing of directories (attribute 48) with these names.
std::string Directories(std::initializer_list<std::string> names) {
  std::string listing;
  for (const std::string& name : names) listing += name + "\0" "0\0" "4096\0" "48\0\0"s;
  return listing;
}

TEST_F(CtlRecordingTest, RecursiveListingSkipsNamesNoDirectoryCanHold) {
  Answer(Directories({".", "..", "a/b", "", "../up"}) + "f\0" "0\0" "1\0" "32\0\0"s);
  const CtlRun run = Ctl({"ls", "-R", "/srv/*"});
  ASSERT_EQ(run.status, 2) << run.err.substr(0, 300);
  EXPECT_EQ(run.out, "/srv:\n\n.\n..\n../up\na/b\nf\n");
  EXPECT_EQ(run.err,
            "orvanectl: ls -R /srv/*: skipped '' in /srv: no directory can hold that name\n"
            "orvanectl: ls -R /srv/*: skipped ../up in /srv: no directory can hold that name\n"
            "orvanectl: ls -R /srv/*: skipped a/b in /srv: no directory can hold that name\n");
  // "." and ".." are in every listing: never entered, and no warning.
  EXPECT_EQ(Requests(), (std::vector<Request>{{1, "/srv/*"}}));
}

// Every directory holds "d": the walk goes down until DIR/* would no longer fit
// the system's path length, and its memory stays small on the way.
TEST_F(CtlRecordingTest, RecursiveListingOfAnEndlessChainStopsAtThePathLength) {
  Answer(Directories({".", "..", "d"}));
  // Some 2,000 round trips: a wide bound for sanitizer builds on a busy machine.
  const CtlRun run = RunCtl(At(service_.port(), {"ls", "-R", "*"}), 90s);
  ASSERT_EQ(run.status, 2) << run.err.substr(0, 300);
  const std::vector<Request> requests = Requests();
  ASSERT_FALSE(requests.empty());
  std::size_t longest = 0;
  for (const Request& request : requests) longest = std::max(longest, request.payload.size());
  // "./d/.../d/*" with its terminating 0x00 fills PATH_MAX exactly.
  EXPECT_EQ(longest + 1, std::size_t{PATH_MAX});
  // "*", then "./" "d/" k times "*" for every k with 2k + 3 < PATH_MAX.
  EXPECT_EQ(requests.size(), (PATH_MAX - 4) / 2 + 1);
  EXPECT_EQ(run.err.rfind("orvanectl: ls -R *: not entering ./d/d/d/", 0), 0u)
      << run.err.substr(0, 200);
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one warning only";
  EXPECT_NE(run.err.find(": its listing would pass the system's path length of " +
                         std::to_string(PATH_MAX) + " bytes\n"),
            std::string::npos);
  EXPECT_GT(run.peak_rss_kib, 0);
  EXPECT_LT(run.peak_rss_kib, 256 * 1024);
}

// An agent that names the same directory twice would have every level below
// listed twice, and so on down: the walk stops at the repeat.
TEST_F(CtlRecordingTest, RecursiveListingStopsWhereAPathRepeats) {
  Answer(Directories({".", "..", "d", "e", "d"}));
  const CtlRun run = Ctl({"ls", "-R", "-U", "*"});
  ASSERT_EQ(run.status, 2) << run.err.substr(0, 300);
  EXPECT_EQ(run.out, ".:\n.\n..\nd\ne\nd\n");
  EXPECT_EQ(run.err,
            "orvanectl: ls -R -U *: ./d is listed twice in one listing: the walk stops here\n");
  EXPECT_EQ(Requests(), (std::vector<Request>{{1, "*"}}));
}

// ---- agents that cannot answer: status 2 within the timeout -------------------

using testing::SilentListener;

TEST(CtlNoAnswerTest, RefusedConnectionIsStatus2) {
  SilentListener listener;
  listener.Close();
  const CtlRun run = RunCtl({"-p", std::to_string(listener.port()), "--timeout", "2", "rm", "/x"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "orvanectl: rm /x: cannot connect to 127.0.0.1:" +
                         std::to_string(listener.port()) + ": Connection refused\n");
}

// The agent listens on IPv4 only unless told otherwise: a refusal over IPv6
// names the setting that would change it, one over IPv4 (above) does not.
TEST(CtlNoAnswerTest, RefusedIpv6ConnectionHintsAtTheListenSetting) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no ::1 on this machine";
  std::uint16_t port = 0;
  {
    const Listener closed = ListenLoopback({.address = "::1"});
    port = closed.port;
  }
  const CtlRun run = RunCtl({"-H", "::1", "-p", std::to_string(port), "--timeout", "2", "ping"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "orvanectl: ping: cannot connect to [::1]:" + std::to_string(port) +
                         ": Connection refused (the agent listens on IPv4 only unless its "
                         "ORVANE_LISTEN names an IPv6 address)\n");
}

TEST(CtlNoAnswerTest, SilentAgentIsStatus2AfterTheTimeout) {
  SilentListener listener;
  const CtlRun run = RunCtl({"-p", std::to_string(listener.port()), "--timeout", "0.3", "ls", "*"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "orvanectl: ls *: timed out waiting for the reply\n");
}

// The agent closes a connection whose request it will not serve: here code 6 is
// missing from the table, as an unknown code would be.
Outcome NoReplyNeeded(const HandlerContext&, std::string_view, ReplyBuffer&) { return kDone; }
const CommandEntry kListOnly[] = {{kListDirCommand, NoReplyNeeded}};

const std::string kRefusedHint =
    "the agent closed the connection without answering: it refused this client; ORVANE_ALLOW "
    "and ORVANE_LOCAL_USERS on the agent decide whom it serves\n";

TEST(CtlNoAnswerTest, ConnectionClosedWithoutReplyIsStatus2) {
  InProcessService service(WithCommands(kListOnly));
  const CtlRun run = RunCtl(At(service.port(), {"rm", "/x"}));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "orvanectl: rm /x: " + kRefusedHint);
}

// A peer the allow list leaves out is accepted and closed unanswered: the tool
// names the settings that decide it.
TEST(CtlNoAnswerTest, RefusedClientIsToldWhichSettingsDecide) {
  ProxySettings settings;
  settings.peers = PeerCheck::Parse("10.0.0.5");  // loopback is refused
  ProxyHandIns hand_ins;
  hand_ins.refusal_lines = [](std::string_view) { return true; };
  InProcessService service(std::move(settings), std::move(hand_ins));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ping"}, std::vector<std::string>{"mkdir", "/x"}}) {
    const CtlRun run = RunCtl(At(service.port(), args));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "orvanectl: " + args[0] + (args.size() > 1 ? " " + args[1] : "") + ": " +
                           kRefusedHint);
  }
}

// Once a reply has come, a closed connection is no refusal: ln's look at PATH
// is answered, its code 2 is not in the table.
TEST(CtlNoAnswerTest, ConnectionClosedAfterAReplyIsNoRefusal) {
  InProcessService service(WithCommands(kListOnly));
  const CtlRun run = RunCtl(At(service.port(), {"ln", "-s", "t", "/l"}));
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.err == "orvanectl: ln -s t /l: connection closed by the agent\n" ||
              run.err == "orvanectl: ln -s t /l: receive failed: Connection reset by peer\n" ||
              run.err == "orvanectl: ln -s t /l: send failed: Connection reset by peer\n")
      << run.err;
}

// ---- usage and help --------------------------------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class CtlUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CtlUsageTest, BadUsageIsStatus64WithUsageOnStderr) {
  // Port 1 on loopback: nothing may be contacted before the usage is checked.
  std::vector<std::string> args = {"-p", "1"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const CtlRun run = RunCtl(args);
  EXPECT_EQ(run.status, 64);
  EXPECT_EQ(run.out, "");
  // One line, then where to read more: the command's help for its own errors.
  const std::string message = GetParam().message;
  const std::size_t colon = message.find(": ");
  const bool own = colon != std::string::npos && message.find(' ') > colon;
  EXPECT_EQ(run.err, "orvanectl: " + message + "\nTry 'orvanectl " +
                         (own ? message.substr(0, colon + 1).replace(colon, 1, " ") : "") +
                         "--help'.\n");
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, CtlUsageTest,
    ::testing::Values(
        UsageCase{"Nothing", {}, "no command given"},
        UsageCase{"UnknownCommand", {"frob"}, "unknown command 'frob'"},
        UsageCase{"HelpOnUnknownCommand", {"help", "frob"}, "unknown command 'frob'"},
        UsageCase{"UnknownGlobalOption", {"--verbose", "ping"}, "unknown option '--verbose'"},
        UsageCase{"PortMissingValue", {"-p"}, "option -p needs a value"},
        UsageCase{"PortMissingValueAfterTheCommand", {"rm", "/x", "-p"}, "option -p needs a value"},
        UsageCase{"BadPortAfterTheCommand", {"ls", "/x", "--port=x"}, "bad port 'x': expected 1 to 65535"},
        UsageCase{"PortZero", {"-p", "0", "ping"}, "bad port '0': expected 1 to 65535"},
        UsageCase{"PortTooBig", {"-p", "65536", "ping"}, "bad port '65536': expected 1 to 65535"},
        UsageCase{"TimeoutZero", {"--timeout", "0", "ping"},
                  "bad timeout '0': expected seconds, more than 0 and at most 86400"},
        UsageCase{"LsJsonOfTwo", {"ls", "--json", "a", "b"}, "ls: --json takes one operand"},
        UsageCase{"LsDirectoryAndRecursive", {"ls", "-dR", "a"}, "ls: -d and -R exclude each other"},
        UsageCase{"LsUnknownFlag", {"ls", "-X", "*"}, "ls: unknown option '-X'"},
        UsageCase{"RmUnknownLetterBesideHelp", {"rm", "-fh", "/x"}, "rm: unknown option '-fh'"},
        UsageCase{"LsLongAndJson", {"ls", "-l", "--json", "*"}, "ls: -l and --json exclude each other"},
        UsageCase{"LsRecursiveJson", {"ls", "-R", "--json", "*"}, "ls: -R and --json exclude each other"},
        UsageCase{"LsUnknownLetterInABundle", {"ls", "-lx", "*"}, "ls: unknown option '-lx'"},
        UsageCase{"LsEscapeAndLiteral", {"ls", "-b", "--literal", "*"},
                  "ls: -b and -N exclude each other"},
        UsageCase{"StatJsonAndEscape", {"stat", "--json", "--escape", "/x"},
                  "stat: --json takes neither -b nor -N"},
        UsageCase{"StatPattern", {"stat", "/srv/*"}, "stat: PATH holds '*' or '?'; use ls for patterns"},
        UsageCase{"MkdirEmpty", {"mkdir", ""}, "mkdir: empty PATH"},
        UsageCase{"MkdirEmptyAfterOthers", {"mkdir", "/a", ""}, "mkdir: empty PATH"},
        UsageCase{"MvThree", {"mv", "a", "b", "c"}, "mv: too many operands"},
        UsageCase{"HelpTwoTopics", {"help", "ls", "rm"}, "help: too many operands"},
        UsageCase{"RmMissing", {"rm"}, "rm: missing operand"},
        UsageCase{"RmdirTwo", {"rmdir", "a", "b"}, "rmdir: too many operands"},
        UsageCase{"LnWithoutS", {"ln", "t", "p"}, "ln: only symbolic links can be made; use ln -s"},
        UsageCase{"LnOneOperand", {"ln", "-s", "t"}, "ln: missing operand"},
        UsageCase{"MvOneOperand", {"mv", "a"}, "mv: missing operand"},
        UsageCase{"SettimeMissingTime", {"settime", "/f"}, "settime: missing operand"},
        UsageCase{"SettimeBadTime", {"settime", "/f", "yesterday"},
                  "settime: bad TIME 'yesterday': expected YYYY-MM-DDTHH:MM:SSZ or @SECONDS (Unix "
                  "seconds), from 1901-12-13T20:45:52Z to 2038-01-19T03:14:07Z"},
        UsageCase{"SettimeBeyond2038", {"settime", "/f", "@2147483648"},
                  "settime: bad TIME '@2147483648': expected YYYY-MM-DDTHH:MM:SSZ or @SECONDS (Unix "
                  "seconds), from 1901-12-13T20:45:52Z to 2038-01-19T03:14:07Z"},
        // A bare number may mean seconds or a year: neither is guessed.
        UsageCase{"SettimeBareNumber", {"settime", "/f", "2020"},
                  "settime: bad TIME '2020': a bare number is no time; write Unix seconds as "
                  "'@2020', a date as YYYY-MM-DD"},
        UsageCase{"SettimeBareNegativeNumber", {"settime", "/f", "/g", "-5"},
                  "settime: bad TIME '-5': a bare number is no time; write Unix seconds as "
                  "'@-5', a date as YYYY-MM-DD"},
        UsageCase{"PingOperand", {"ping", "x"}, "ping: too many operands"}),
    [](const auto& info) { return info.param.name; });

class CtlHelpTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CtlHelpTest, HelpIsStatus0OnStdout) {
  const CtlRun run = RunCtl(GetParam());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.rfind("usage: orvanectl ", 0), 0u) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CtlHelpTest,
    ::testing::Values(std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                      std::vector<std::string>{"help"}, std::vector<std::string>{"help", "ls"},
                      std::vector<std::string>{"help", "--help"},
                      std::vector<std::string>{"ls", "-lh", "--help"},
                      std::vector<std::string>{"--help", "rm"},
                      std::vector<std::string>{"ls", "--help"},
                      std::vector<std::string>{"stat", "--help"},
                      std::vector<std::string>{"mkdir", "--help"},
                      std::vector<std::string>{"rmdir", "-h"},
                      std::vector<std::string>{"rm", "--help"},
                      std::vector<std::string>{"ln", "--help"},
                      std::vector<std::string>{"settime", "--help"},
                      std::vector<std::string>{"mv", "--help"},
                      std::vector<std::string>{"ping", "--help"}),
    [](const auto& info) {
      std::string words;
      for (const std::string& word : info.param) words += word + " ";
      return NameOfText(words, info.index);
    });

TEST(CtlHelpTest, ToolHelpNamesEveryCommandAndCommandHelpItsSynopsis) {
  const std::string tool = RunCtl({"--help"}).out;
  for (const char* synopsis :
       {"ls [-1adhlRU] [-b|-N] [--json] [PATH...]", "stat [-b|-N] [--json] PATH", "mkdir [-p] PATH...",
        "rmdir PATH", "rm [-f] PATH...", "ln -s [-f] TARGET PATH", "settime PATH... TIME",
        "mv [-T] OLD NEW", "ping", "help [COMMAND]"}) {
    EXPECT_NE(tool.find(synopsis), std::string::npos) << synopsis;
  }
  EXPECT_EQ(RunCtl({"ln", "--help"}).out.rfind("usage: orvanectl [global options] ln -s [-f] TARGET PATH\n", 0),
            0u);
}

// Help must not promise what the agent does not do, nor hide why it refuses a
// local admin: ln keeps the old entry when the link fails, and a local peer is
// served only as root or as a listed user.
TEST(CtlHelpTest, HelpTellsWhatLnKeepsAndWhoMayConnectLocally) {
  const std::string ln = RunCtl({"ln", "--help"}).out;
  EXPECT_EQ(ln.find("stays removed"), std::string::npos) << ln;
  EXPECT_NE(ln.find("renames it over the entry, so when the link cannot be\n"
                    "                 made the entry stays as it was"),
            std::string::npos)
      << ln;
  const std::string tool = RunCtl({"--help"}).out;
  EXPECT_NE(tool.find("socket belongs to root or to a user listed in the agent's ORVANE_LOCAL_USERS"),
            std::string::npos)
      << tool;
}

TEST(CtlVersionTest, PrintsTheProjectVersionWhateverFollows) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "ls", "*"}}) {
    const CtlRun run = RunCtl(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::regex_match(run.out, std::regex("orvanectl [0-9]+(\\.[0-9]+){1,3}\n")))
        << run.out;
  }
}

// ---- the shipped command table on a real tree --------------------------------------

// An agent running as root reads every directory. This one answers the listing
// of any directory named "locked" with nothing, as an agent without the right to
// read it does; every other request as the shipped table.
Outcome ListDirButLocked(const HandlerContext& context, std::string_view payload, ReplyBuffer& reply) {
  if (payload.ends_with("locked/*")) return kDone;
  return ::orvane::ListDir(context, payload, reply);
}

const CommandEntry kLockedCommands[] = {
    {kListDirCommand, ListDirButLocked},         {kMakeSymLinkCommand, ::orvane::MakeSymLink},
    {kRemoveDirCommand, ::orvane::RemoveDir},     {kCreateDirCommand, ::orvane::CreateDir},
    {kSetAgeCommand, ::orvane::SetAge},           {kRemoveFileCommand, ::orvane::RemoveFile},
    {kRenameEntryCommand, ::orvane::RenameEntry},
};

class CtlTreeTest : public ::testing::Test {
 protected:
  CtlTreeTest() : service_(WithCommands(kLockedCommands)) {}

  CtlRun Ctl(std::vector<std::string> args) { return RunCtl(At(service_.port(), std::move(args))); }
  // text with each '@' standing for the tree's path.
  std::string Fill(std::string text) {
    for (std::size_t at = 0; (at = text.find('@', at)) != std::string::npos; at += tree_.path().size()) {
      text.replace(at, 1, tree_.path());
    }
    return text;
  }
  static struct stat Lstat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  InProcessService service_;
  TempDir tree_;
};

TEST_F(CtlTreeTest, EveryCommandChangesTheTreeAsItSays) {
  ASSERT_EQ(Ctl({"mkdir", "-p", tree_ / "a/b/c"}).status, 0);
  EXPECT_TRUE(S_ISDIR(Lstat(tree_ / "a/b/c").st_mode));

  WriteFile(tree_ / "a/file", "12345");
  ASSERT_EQ(Ctl({"settime", tree_ / "a/file", "2001-09-09T01:46:40Z"}).status, 0);
  EXPECT_EQ(Lstat(tree_ / "a/file").st_mtime, 1000000000);

  ASSERT_EQ(Ctl({"ln", "-s", "file", tree_ / "a/link"}).status, 0);
  char target[64] = {};
  EXPECT_EQ(::readlink((tree_ / "a/link").c_str(), target, sizeof target - 1), 4);
  EXPECT_STREQ(target, "file");

  const CtlRun long_listing = Ctl({"ls", "-l", tree_ / "a/f*"});
  EXPECT_EQ(long_listing.status, 0) << long_listing.err;
  EXPECT_EQ(long_listing.out, "----- 5 2001-09-09T01:46:40Z file\n");

  const CtlRun json = Ctl({"ls", "--json", tree_ / "a/*"});
  ASSERT_EQ(json.status, 0) << json.err;
  const Json listing = ParseJson(json.out);
  std::map<std::string, const Json*> by_name;
  for (const Json& entry : listing) by_name[entry.at("name").get<std::string>()] = &entry;
  ASSERT_EQ(by_name.size(), 5u) << json.out;  // . .. b file link
  EXPECT_EQ(by_name.at("link")->at("attr"), 1056);
  EXPECT_EQ(by_name.at("link")->at("target").get<std::string>(), "file");
  EXPECT_EQ(by_name.at("b")->at("attr"), 48);
  EXPECT_EQ(by_name.at("file")->at("time"), 1000000000);

  const CtlRun stat = Ctl({"stat", tree_ / "a/link"});
  EXPECT_EQ(stat.status, 0) << stat.err;
  EXPECT_NE(stat.out.find("target: file\n"), std::string::npos) << stat.out;

  ASSERT_EQ(Ctl({"mv", tree_ / "a/file", tree_ / "a/moved"}).status, 0);
  EXPECT_TRUE(Exists(tree_ / "a/moved"));
  EXPECT_FALSE(Exists(tree_ / "a/file"));

  ASSERT_EQ(Ctl({"rm", tree_ / "a/link"}).status, 0);
  EXPECT_FALSE(Exists(tree_ / "a/link"));
  ASSERT_EQ(Ctl({"rmdir", tree_ / "a/b/c"}).status, 0);
  EXPECT_FALSE(Exists(tree_ / "a/b/c"));

  EXPECT_EQ(Ctl({"ping"}).status, 0);
}

TEST_F(CtlTreeTest, RealFailuresCarryTheAgentsNumber) {
  ASSERT_EQ(::mkdir((tree_ / "full").c_str(), 0755), 0);
  WriteFile(tree_ / "full/x", "");
  const CtlRun rmdir = Ctl({"rmdir", tree_ / "full"});
  EXPECT_EQ(rmdir.status, 1);
  EXPECT_EQ(rmdir.err, "orvanectl: rmdir " + (tree_ / "full") +
                           ": RemoveDir failed: 39 (Directory not empty)\n");
  const CtlRun rm = Ctl({"rm", tree_ / "missing"});
  EXPECT_EQ(rm.status, 1);
  EXPECT_EQ(rm.err, "orvanectl: rm " + (tree_ / "missing") +
                        ": RemoveFile failed: 2 (No such file or directory)\n");
  WriteFile(tree_ / "file", "");
  const CtlRun mv = Ctl({"mv", "-T", tree_ / "file", tree_ / "full"});
  EXPECT_EQ(mv.status, 1);
  EXPECT_EQ(mv.err, "orvanectl: mv: cannot move '" + (tree_ / "file") + "' to '" +
                        (tree_ / "full") + "': Is a directory (21)\n");
}

// ls takes paths as GNU ls does: a directory is listed, any other entry shown
// under the name given, patterns as before; several operands give the entries
// first, then each listing under a heading; what cannot be examined is exit 2.
struct LsCase {
  const char* name;
  std::vector<std::string> operands;  // "@" stands for the tree
  std::string out;                    // "@" stands for the tree
  std::string err;                    // "@" stands for the tree
  int status;
};

void PrintTo(const LsCase& c, std::ostream* os) { *os << c.name; }

class CtlLsTest : public CtlTreeTest, public ::testing::WithParamInterface<LsCase> {};

TEST_P(CtlLsTest, ListsEachOperandAsGnuLsDoes) {
  ASSERT_EQ(::mkdir((tree_ / "d").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tree_ / "e").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tree_ / "locked").c_str(), 0755), 0);
  WriteFile(tree_ / "d/x", "x");
  WriteFile(tree_ / "d/y", "yy");
  WriteFile(tree_ / "f", "fff");
  ASSERT_EQ(::symlink("d", (tree_ / "to-d").c_str()), 0);
  std::vector<std::string> args = {"ls"};
  for (const std::string& operand : GetParam().operands) args.push_back(Fill(operand));
  const CtlRun run = Ctl(args);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  const std::regex utc("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
  EXPECT_EQ(std::regex_replace(run.out, utc, "TIME"), Fill(GetParam().out));
  EXPECT_EQ(run.err, Fill(GetParam().err));
}

INSTANTIATE_TEST_SUITE_P(
    Operands, CtlLsTest,
    ::testing::Values(
        LsCase{"DirectoryListsItsEntries", {"@/d"}, ".\n..\nx\ny\n", "", 0},
        LsCase{"TrailingSlashNamesNothingEmpty", {"@/d/"}, ".\n..\nx\ny\n", "", 0},
        LsCase{"DashDShowsTheEntryAsGiven", {"-d", "@/d/"}, "@/d/\n", "", 0},
        LsCase{"FileAsGiven", {"@/f"}, "@/f\n", "", 0},
        LsCase{"LinkToADirectoryIsEntered", {"@/to-d"}, ".\n..\nx\ny\n", "", 0},
        LsCase{"LongShowsTheLinkItself", {"-l", "@/to-d"},
               "dl--- 1 TIME @/to-d -> d\n", "", 0},
        LsCase{"PatternAsBefore", {"@/d/?"}, ".\nx\ny\n", "", 0},
        LsCase{"SeveralOperands", {"@/e", "@/f", "@/d", "@/d/y*"},
               "@/f\n\n@/d:\n.\n..\nx\ny\n\n@/d/y*:\ny\n\n@/e:\n.\n..\n", "", 0},
        LsCase{"MissingEntryIsStatus2", {"@/none"}, "",
               "orvanectl: ls: cannot access '@/none': no such entry, or it cannot be examined\n", 2},
        LsCase{"MissingEntryBesideOthers", {"@/none", "@/f"}, "@/f\n",
               "orvanectl: ls: cannot access '@/none': no such entry, or it cannot be examined\n", 2},
        LsCase{"MissingDirectoryOfAPatternCannotBeOpened", {"@/none/*"}, "",
               "orvanectl: ls: cannot open directory '@/none': the agent could not read it\n", 2},
        LsCase{"NoMatchInAPatternListsNothing", {"@/d/z*"}, "", "", 0},
        // As ls: an unreadable directory gets its message instead of its heading.
        LsCase{"UnreadableDirectory", {"@/locked"}, "",
               "orvanectl: ls: cannot open directory '@/locked': the agent could not read it\n", 2},
        LsCase{"UnreadableDirectoryWithSlash", {"-l", "@/locked/"}, "",
               "orvanectl: ls: cannot open directory '@/locked': the agent could not read it\n", 2},
        LsCase{"UnreadableBesideOthers", {"@/locked", "@/f", "@/e"}, "@/f\n\n@/e:\n.\n..\n",
               "orvanectl: ls: cannot open directory '@/locked': the agent could not read it\n", 2},
        LsCase{"UnreadableJson", {"--json", "@/locked"}, "",
               "orvanectl: ls: cannot open directory '@/locked': the agent could not read it\n", 2},
        LsCase{"UnreadableBelowInAWalk", {"-R", "@"},
               "@:\n.\n..\nd\ne\nf\nlocked\nto-d\n\n@/d:\n.\n..\nx\ny\n\n@/e:\n.\n..\n",
               "orvanectl: ls: cannot open directory '@/locked': the agent could not read it\n", 2}),
    [](const auto& info) { return info.param.name; });

// The agent runs in this process, so its working directory is this one: changed
// to a folder for a while and then changed back.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path)
      : back_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!back_ || ::chdir(path.c_str()) != 0) throw std::runtime_error("cannot change to " + path);
  }
  ~WorkingDirectory() { EXPECT_EQ(::fchdir(back_.get()), 0); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  UniqueFd back_;
};

// With no operand ls lists '.', the agent's working directory, as GNU ls does:
// whatever the flags, exactly what "ls ." prints.
// The listed folder lies one level inside the scratch folder, so that its ".." is
// the test's own and no other test changes its time between the two listings.
TEST_F(CtlTreeTest, LsWithoutOperandIsLsOfTheAgentsWorkingDirectory) {
  Lay({{tree_ / "top", 'd'}, {tree_ / "top/d", 'd'}, {tree_ / "top/d/x", 'f', "x"},
       {tree_ / "top/f", 'f', "ff"}});
  const WorkingDirectory here(tree_ / "top");
  EXPECT_EQ(Ctl({"ls"}).out, ".\n..\nd\nf\n");
  for (const std::vector<std::string>& flags : std::vector<std::vector<std::string>>{
           {}, {"-l"}, {"-d"}, {"-R"}, {"-U"}, {"--json"}, {"-b"}}) {
    std::vector<std::string> args = {"ls"};
    args.insert(args.end(), flags.begin(), flags.end());
    const CtlRun bare = Ctl(args);
    args.push_back(".");
    const CtlRun dot = Ctl(args);
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(bare.out, dot.out) << args[1];
    EXPECT_EQ(bare.err, dot.err) << args[1];
  }
}

// ln -s refuses an entry already at PATH, as ln does, and -f replaces it. A
// last part with '*' or '?' is looked for by its exact name, not as a pattern.
struct LnCase {
  const char* name;
  const char* existing;  // "file", "link", "dir" or "" at PATH (and "ab" beside it)
  const char* path;      // under the tree
  bool force;
  bool refused;
};

void PrintTo(const LnCase& c, std::ostream* os) { *os << c.name; }

class CtlLnTest : public CtlTreeTest, public ::testing::WithParamInterface<LnCase> {};

TEST_P(CtlLnTest, RefusesAnExistingEntryUnlessForced) {
  const LnCase& c = GetParam();
  const std::string path = tree_ / c.path;
  WriteFile(tree_ / "ab", "beside");
  const std::string existing = c.existing;
  if (existing == "file") WriteFile(path, "old");
  if (existing == "link") {
    ASSERT_EQ(::symlink("missing-target", path.c_str()), 0);
  }
  if (existing == "dir") {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  }
  std::vector<std::string> args = {"ln", "-s"};
  if (c.force) args.push_back("-f");
  args.insert(args.end(), {"new-target", path});
  const CtlRun run = Ctl(args);
  if (c.refused) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "orvanectl: ln: failed to create symbolic link '" + path + "': File exists\n");
    EXPECT_EQ(S_ISLNK(Lstat(path).st_mode), existing == "link");
    return;
  }
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  char target[64] = {};
  EXPECT_EQ(::readlink(path.c_str(), target, sizeof target - 1), 10) << path;
  EXPECT_STREQ(target, "new-target");
  std::ifstream beside(tree_ / "ab");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(beside), {}), "beside");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, CtlLnTest,
    ::testing::Values(LnCase{"NothingThere", "", "l", false, false},
                      LnCase{"FileRefused", "file", "l", false, true},
                      LnCase{"DanglingLinkRefused", "link", "l", false, true},
                      LnCase{"DirectoryRefused", "dir", "l", false, true},
                      LnCase{"FileReplacedWithF", "file", "l", true, false},
                      LnCase{"LinkReplacedWithF", "link", "l", true, false},
                      LnCase{"EmptyDirectoryReplacedWithF", "dir", "l", true, false},
                      LnCase{"StarNameWithOnlyAMatchBeside", "", "a*", false, false},
                      LnCase{"StarNameItselfRefused", "file", "a*", false, true},
                      LnCase{"QuestionNameItselfRefused", "file", "a?", false, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(CtlTreeTest, MkdirPMakesParentsAndRmFIgnoresOnlyAMissingEntry) {
  EXPECT_EQ(Ctl({"mkdir", "-p", tree_ / "p/q"}).status, 0);
  EXPECT_TRUE(S_ISDIR(Lstat(tree_ / "p/q").st_mode));
  const CtlRun missing = Ctl({"rm", "-f", tree_ / "missing"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.err, "");
  const CtlRun directory = Ctl({"rm", "-f", tree_ / "p"});
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err,
            "orvanectl: rm -f " + (tree_ / "p") + ": RemoveFile failed: 21 (Is a directory)\n");
}

// ls -R on a real tree: each directory under its header, depth first, sorted;
// the link to a directory and "." / ".." listed but not entered.
TEST_F(CtlTreeTest, RecursiveListingWalksRealDirectoriesOnly) {
  const std::string top = tree_ / "top";
  for (const char* dir : {"top", "top/b", "top/b/c", "top/e"}) {
    ASSERT_EQ(::mkdir((tree_ / dir).c_str(), 0755), 0) << dir;
  }
  WriteFile(tree_ / "top/a.txt", "a");
  WriteFile(tree_ / "top/b/z", "z");
  WriteFile(tree_ / "top/b/c/deep", "");
  ASSERT_EQ(::symlink("b", (tree_ / "top/link-to-b").c_str()), 0);

  const CtlRun run = Ctl({"ls", "-R", top + "/*"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, top + ":\n.\n..\na.txt\nb\ne\nlink-to-b\n"
                     "\n" + top + "/b:\n.\n..\nc\nz\n"
                     "\n" + top + "/b/c:\n.\n..\ndeep\n"
                     "\n" + top + "/e:\n.\n..\n");

  // A directory operand is walked from its entries.
  const CtlRun one = Ctl({"ls", "-R", top + "/b/c"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, top + "/b/c:\n.\n..\ndeep\n");

  // Headers are names too: quoted like the entries under them.
  ASSERT_EQ(::mkdir((tree_ / "top/e/x y").c_str(), 0755), 0);
  const CtlRun quoted = Ctl({"ls", "-Rb", top + "/e/*"});
  EXPECT_EQ(quoted.status, 0) << quoted.err;
  EXPECT_EQ(quoted.out, client::ShellEscape(top + "/e") + ":\n.\n..\n'x y'\n\n" +
                            client::ShellEscape(top + "/e/x y") + ":\n.\n..\n");
}

// Plain mkdir as mkdir: an existing entry and a missing parent are refused, each
// operand in turn; -p makes the parents and takes an existing directory.
struct MkdirCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the tree, here and below
  std::string err;
  int status;
  std::vector<std::string> made;    // directories afterwards
  std::vector<std::string> absent;  // nothing there afterwards
};

void PrintTo(const MkdirCase& c, std::ostream* os) { *os << c.name; }

class CtlMkdirTest : public CtlTreeTest, public ::testing::WithParamInterface<MkdirCase> {};

TEST_P(CtlMkdirTest, RefusesWhatMkdirRefuses) {
  Lay({{tree_ / "d", 'd'}, {tree_ / "f", 'f', "f"}, {tree_ / "ab", 'f', "ab"}, {tree_ / "to-d", 'l', "d"}});
  std::vector<std::string> args = {"mkdir"};
  for (const std::string& arg : GetParam().args) args.push_back(Fill(arg));
  const CtlRun run = Ctl(args);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  EXPECT_EQ(run.err, Fill(GetParam().err));
  for (const std::string& path : GetParam().made) EXPECT_TRUE(S_ISDIR(Lstat(Fill(path)).st_mode)) << path;
  for (const std::string& path : GetParam().absent) EXPECT_FALSE(Exists(Fill(path))) << path;
}

const std::string kCannotCreate = "orvanectl: mkdir: cannot create directory ";

INSTANTIATE_TEST_SUITE_P(
    Operands, CtlMkdirTest,
    ::testing::Values(
        MkdirCase{"New", {"@/n"}, "", 0, {"@/n"}, {}},
        MkdirCase{"NewWithSlash", {"@/n/"}, "", 0, {"@/n"}, {}},
        MkdirCase{"ExistingDirectory", {"@/d"}, kCannotCreate + "'@/d': File exists\n", 1, {}, {}},
        MkdirCase{"ExistingFile", {"@/f"}, kCannotCreate + "'@/f': File exists\n", 1, {}, {}},
        MkdirCase{"MissingParent", {"@/none/n"},
                  kCannotCreate + "'@/none/n': No such file or directory\n", 1, {}, {"@/none"}},
        MkdirCase{"ParentIsAFile", {"@/f/n"}, kCannotCreate + "'@/f/n': Not a directory\n", 1, {},
                  {}},
        MkdirCase{"ParentThroughALink", {"@/to-d/n"}, "", 0, {"@/d/n"}, {}},
        MkdirCase{"StarNameIsLookedForByItsName", {"@/a*"}, "", 0, {"@/a*"}, {}},
        MkdirCase{"SeveralInOrder", {"@/a", "@/a/b", "@/a/b/c"}, "", 0, {"@/a/b/c"}, {}},
        MkdirCase{"SeveralEachReported", {"@/d", "@/n", "@/none/n"},
                  kCannotCreate + "'@/d': File exists\n" + kCannotCreate +
                      "'@/none/n': No such file or directory\n",
                  1, {"@/n"}, {"@/none"}},
        MkdirCase{"DashPMakesParents", {"-p", "@/p/q", "@/p/r"}, "", 0, {"@/p/q", "@/p/r"}, {}},
        MkdirCase{"DashPTakesAnExistingDirectory", {"@/d", "-p"}, "", 0, {"@/d"}, {}}),
    [](const auto& info) { return info.param.name; });

// mv as mv: a directory at NEW (or a link to one) takes OLD inside it; -T
// renames to NEW itself.
struct MvCase {
  const char* name;
  std::vector<std::string> args;
  std::string err;
  int status;
  std::vector<std::string> present;  // afterwards
  std::vector<std::string> absent;
};

void PrintTo(const MvCase& c, std::ostream* os) { *os << c.name; }

class CtlMvTest : public CtlTreeTest, public ::testing::WithParamInterface<MvCase> {};

TEST_P(CtlMvTest, MovesIntoADirectoryAsMvDoes) {
  Lay({{tree_ / "d", 'd'}, {tree_ / "d/x", 'f', "x"}, {tree_ / "e", 'd'}, {tree_ / "f", 'f', "f"},
       {tree_ / "g", 'd'}, {tree_ / "g/f", 'd'}, {tree_ / "g/f/inner", 'f', "i"}, {tree_ / "h", 'd'},
       {tree_ / "to-d", 'l', "d"}});
  std::vector<std::string> args = {"mv"};
  for (const std::string& arg : GetParam().args) args.push_back(Fill(arg));
  const CtlRun run = Ctl(args);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  EXPECT_EQ(run.err, Fill(GetParam().err));
  for (const std::string& path : GetParam().present) EXPECT_TRUE(Exists(Fill(path))) << path;
  for (const std::string& path : GetParam().absent) EXPECT_FALSE(Exists(Fill(path))) << path;
  EXPECT_TRUE(S_ISLNK(Lstat(tree_ / "to-d").st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Operands, CtlMvTest,
    ::testing::Values(
        MvCase{"ToANewName", {"@/f", "@/n"}, "", 0, {"@/n"}, {"@/f"}},
        MvCase{"OverAFile", {"@/f", "@/d/x"}, "", 0, {"@/d/x"}, {"@/f"}},
        MvCase{"IntoADirectory", {"@/f", "@/d"}, "", 0, {"@/d/f", "@/d/x"}, {"@/f"}},
        MvCase{"IntoADirectoryWithSlash", {"@/f", "@/d/"}, "", 0, {"@/d/f"}, {"@/f"}},
        MvCase{"IntoALinkToADirectory", {"@/f", "@/to-d"}, "", 0, {"@/d/f"}, {"@/f"}},
        MvCase{"ADirectoryIntoADirectory", {"@/e/", "@/d"}, "", 0, {"@/d/e"}, {"@/e"}},
        MvCase{"DashTOntoAnEmptyDirectory", {"-T", "@/e", "@/h"}, "", 0, {"@/h"}, {"@/e", "@/h/e"}},
        MvCase{"DashTKeepsNewAsTheName", {"-T", "@/f", "@/e"},
               "orvanectl: mv: cannot move '@/f' to '@/e': Is a directory (21)\n", 1, {"@/f"}, {}},
        MvCase{"FailureNamesThePlaceInside", {"@/f", "@/g"},
               "orvanectl: mv: cannot move '@/f' to '@/g/f': Is a directory (21)\n", 1,
               {"@/f", "@/g/f/inner"}, {}}),
    [](const auto& info) { return info.param.name; });

// rm and settime take several operands, in order: each failure is reported under
// its operand, the others are done, and the status is the worst.
TEST_F(CtlTreeTest, RmAndSettimeDoEachOperand) {
  Lay({{tree_ / "a", 'f', "a"}, {tree_ / "b", 'f', "b"}, {tree_ / "c", 'f', "c"}});
  const CtlRun rm = Ctl({"rm", tree_ / "a", tree_ / "none", tree_ / "b"});
  EXPECT_EQ(rm.status, 1);
  EXPECT_EQ(rm.err, "orvanectl: rm " + (tree_ / "none") +
                        ": RemoveFile failed: 2 (No such file or directory)\n");
  EXPECT_FALSE(Exists(tree_ / "a"));
  EXPECT_FALSE(Exists(tree_ / "b"));
  const CtlRun forced = Ctl({"rm", "-f", tree_ / "none", tree_ / "c"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_FALSE(Exists(tree_ / "c"));

  Lay({{tree_ / "x", 'f', "x"}, {tree_ / "y", 'f', "y"}});
  const CtlRun both = Ctl({"settime", tree_ / "x", tree_ / "y", "@1000000000"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(Lstat(tree_ / "x").st_mtime, 1000000000);
  EXPECT_EQ(Lstat(tree_ / "y").st_mtime, 1000000000);
  const CtlRun one = Ctl({"settime", tree_ / "none", tree_ / "x", "2001-09-09"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.err, "orvanectl: settime " + (tree_ / "none") +
                         " 2001-09-09: SetAge failed: 2 (No such file or directory)\n");
  EXPECT_EQ(Lstat(tree_ / "x").st_mtime, 999993600);
}

}  // namespace
}  // namespace orvane::testing
