// The JSON of orvanectl's listings, byte for byte: names and targets of every kind
// of bytes (valid UTF-8, control bytes, bytes that are not UTF-8, truncated and
// overlong sequences), the number fields at their limits, and the array layout.
// The expected texts are the tool's output as scripts have been reading it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "client/json_text.h"

namespace orvane::client {
namespace {

using namespace std::string_literals;

struct JsonNameCase {
  const char* name;
  std::string bytes;
  std::string json;  // the quoted text of the name field
  std::string hex;   // the _hex field; empty when the bytes are valid UTF-8
};

void PrintTo(const JsonNameCase& c, std::ostream* os) { *os << c.name; }

class ClientJsonNameTest : public ::testing::TestWithParam<JsonNameCase> {};

// The same bytes as name and as target: both fields are written alike.
TEST_P(ClientJsonNameTest, RecordTextIsByteForByteAsBefore) {
  const JsonNameCase& c = GetParam();
  const std::string hex = c.hex.empty() ? "" : ",\"name_hex\":\"" + c.hex + "\"";
  const std::string target_hex = c.hex.empty() ? "" : ",\"target_hex\":\"" + c.hex + "\"";
  EXPECT_EQ(RecordToJson({c.bytes, 0, 0, 32, c.bytes}),
            "{\"name\":" + c.json + hex +
                ",\"time\":0,\"time_utc\":\"1970-01-01T00:00:00Z\",\"size\":0,\"attr\":32,"
                "\"attributes\":[\"archive\"],\"target\":" +
                c.json + target_hex + "}");
}

INSTANTIATE_TEST_SUITE_P(
    Names, ClientJsonNameTest,
    ::testing::Values(
        JsonNameCase{"Plain", "report.txt", "\"report.txt\"", ""},
        JsonNameCase{"Empty", "", "\"\"", ""},
        JsonNameCase{"QuoteBackslashSlash", "a\"b\\c/d", "\"a\\\"b\\\\c/d\"", ""},
        JsonNameCase{"ControlBytes", "\n\t\r\b\f\x01\x1f\x7f", "\"\\n\\t\\r\\b\\f\\u0001\\u001f\\u007f\"",
                     ""},
        JsonNameCase{"ZeroByte", "a\0b"s, "\"a\\u0000b\"", ""},
        JsonNameCase{"ValidMultiByte", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                     "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"", ""},
        // A real U+FFFD in a valid name stays raw; only bad bytes become the escape.
        JsonNameCase{"ReplacementCharacterItself", "\xef\xbf\xbd", "\"\xef\xbf\xbd\"", ""},
        JsonNameCase{"LoneHighByte", "a\xff", "\"a\\ufffd\"", "61ff"},
        JsonNameCase{"Latin1", "caf\xe9.txt", "\"caf\\ufffd.txt\"", "636166e92e747874"},
        JsonNameCase{"ContinuationBytesAlone", "\x80\xbf", "\"\\ufffd\\ufffd\"", "80bf"},
        JsonNameCase{"OverlongTwoBytes", "\xc0\xaf", "\"\\ufffd\\ufffd\"", "c0af"},
        JsonNameCase{"OverlongThreeBytes", "\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\"", "e080af"},
        JsonNameCase{"OverlongFourBytes", "\xf0\x80\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"",
                     "f08080af"},
        JsonNameCase{"Surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"", "eda080"},
        JsonNameCase{"AboveUnicode", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"", "f4908080"},
        JsonNameCase{"TruncatedAtTheEnd", "x\xe2\x82", "\"x\\ufffd\\ufffd\"", "78e282"},
        JsonNameCase{"TruncatedInTheMiddle", "\xe2\x82x\xf0\x9f\x98y",
                     "\"\\ufffd\\ufffdx\\ufffd\\ufffd\\ufffdy\"", "e28278f09f9879"},
        JsonNameCase{"BadByteControlBytesAndUtf8", "\xfe\x01\x7f\xc3\xa9",
                     "\"\\ufffd\\u0001\\u007f\xc3\xa9\"", "fe017fc3a9"}),
    [](const auto& info) { return info.param.name; });

TEST(ClientRecordToJsonTest, NumbersAtTheirLimitsAndEveryAttributeName) {
  EXPECT_EQ(RecordToJson({"x", std::numeric_limits<std::int32_t>::min(),
                          std::numeric_limits<std::int64_t>::max(), 0x80000437u, ""}),
            "{\"name\":\"x\",\"time\":-2147483648,\"time_utc\":\"1901-12-13T20:45:52Z\","
            "\"size\":9223372036854775807,\"attr\":2147484727,\"attributes\":[\"readonly\","
            "\"hidden\",\"system\",\"directory\",\"archive\",\"symlink\",\"bit31\"],\"target\":\"\"}");
}

TEST(ClientRecordToJsonTest, NameAndTargetEachGetTheirOwnHex) {
  EXPECT_EQ(RecordToJson({"report-latest", 1073741824, 23, 1056, "archive/r.txt"}),
            "{\"name\":\"report-latest\",\"time\":1073741824,\"time_utc\":\"2004-01-10T13:37:04Z\","
            "\"size\":23,\"attr\":1056,\"attributes\":[\"archive\",\"symlink\"],"
            "\"target\":\"archive/r.txt\"}");
  EXPECT_EQ(RecordToJson({"caf\xe9", -1, 0, 1056, "\xff"}),
            "{\"name\":\"caf\\ufffd\",\"name_hex\":\"636166e9\",\"time\":-1,"
            "\"time_utc\":\"1969-12-31T23:59:59Z\",\"size\":0,\"attr\":1056,"
            "\"attributes\":[\"archive\",\"symlink\"],\"target\":\"\\ufffd\",\"target_hex\":\"ff\"}");
}

TEST(ClientListingToJsonTest, ArrayOneRecordALine) {
  EXPECT_EQ(ListingToJson({}), "[]\n");
  EXPECT_EQ(ListingToJson({{"a", 0, 0, 32, ""}, {"b\xff", 0, 0, 48, ""}}),
            "[\n"
            "  {\"name\":\"a\",\"time\":0,\"time_utc\":\"1970-01-01T00:00:00Z\",\"size\":0,\"attr\":32,"
            "\"attributes\":[\"archive\"],\"target\":\"\"},\n"
            "  {\"name\":\"b\\ufffd\",\"name_hex\":\"62ff\",\"time\":0,\"time_utc\":"
            "\"1970-01-01T00:00:00Z\",\"size\":0,\"attr\":48,\"attributes\":[\"directory\",\"archive\"],"
            "\"target\":\"\"}\n"
            "]\n");
}

}  // namespace
}  // namespace orvane::client
