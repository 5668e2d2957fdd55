// Encoding and decoding of listing records; see listing_record.h.
#include "protocol/listing_record.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace orvane {

namespace {

// The three numbers at their longest (11, 20 and 10 digits) and the five 0x00 bytes.
constexpr std::size_t kNumberRoom = 64;
constexpr std::size_t kFieldsPerRecord = 5;

char* Put(char* at, std::string_view bytes) {
  std::memcpy(at, bytes.data(), bytes.size());
  at += bytes.size();
  *at++ = '\0';
  return at;
}

template <typename Number>
char* PutNumber(char* at, Number value) {
  at = std::to_chars(at, at + 24, value).ptr;
  *at++ = '\0';
  return at;
}

// std::from_chars takes no '+' and no blanks, so a field passes only when it is an
// optional '-' and digits that fit Number, with nothing left over.
template <typename Number>
bool ParseDecimal(std::string_view field, Number& value) {
  if (field.empty()) return false;
  const char* end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data(), end, value, 10);
  return error == std::errc{} && stop == end;
}

// The field at `at`, and `at` moved past its 0x00 byte (which the caller made sure of).
std::string_view NextField(std::string_view reply, std::size_t& at) {
  const std::size_t end = reply.find('\0', at);
  const std::string_view field = reply.substr(at, end - at);
  at = end + 1;
  return field;
}

}  // namespace

void AppendListingRecord(ReplyBuffer& reply, const ListingFields& record) {
  char* at = reply.Reserve(record.name.size() + record.target.size() + kNumberRoom);
  at = Put(at, record.name);
  at = PutNumber(at, record.time);
  at = PutNumber(at, record.size);
  at = PutNumber(at, record.attr);
  at = Put(at, record.target);
  reply.Commit(at);
}

ListingProblem DecodeListingRecords(std::string_view reply, std::vector<ListingFields>& out) {
  ListingProblem problem;
  const std::size_t last = reply.rfind('\0');
  const std::size_t ended = last == std::string_view::npos ? 0 : last + 1;
  if (ended < reply.size()) {
    problem.kind = ListingProblem::Kind::kUnterminated;
    problem.count = reply.size() - ended;
    return problem;
  }
  std::size_t fields = 0;
  for (const char byte : reply) fields += byte == '\0';
  if (fields % kFieldsPerRecord != 0) {
    problem.kind = ListingProblem::Kind::kFieldCount;
    problem.count = fields;
    return problem;
  }
  const auto bad_number = [&problem](std::size_t record, std::string_view field,
                                     std::string_view text) {
    problem.kind = ListingProblem::Kind::kNumber;
    problem.record = record;
    problem.field = field;
    problem.text = text;
    return problem;
  };
  out.reserve(out.size() + fields / kFieldsPerRecord);
  std::size_t at = 0;
  for (std::size_t record = 0; at < reply.size(); ++record) {
    ListingFields fields_of;
    fields_of.name = NextField(reply, at);
    const std::string_view time = NextField(reply, at);
    const std::string_view size = NextField(reply, at);
    const std::string_view attr = NextField(reply, at);
    fields_of.target = NextField(reply, at);
    if (!ParseDecimal(time, fields_of.time)) return bad_number(record, "time", time);
    if (!ParseDecimal(size, fields_of.size)) return bad_number(record, "size", size);
    if (!ParseDecimal(attr, fields_of.attr)) return bad_number(record, "attribute", attr);
    out.push_back(fields_of);
  }
  return problem;
}

}  // namespace orvane
