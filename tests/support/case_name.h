// Name generators of table-driven parameterized tests, so gtest prints
// "Suite/Test.Case/EmptyPayload" instead of a row number or the bytes of the row.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvane::testing {

// A row named by its `name` member.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

// A name gtest accepts, made of a row's text: letters and digits kept, each run of
// other bytes one '_', at most 48 characters; the row number at the end keeps apart
// rows whose texts fold alike.
inline std::string NameOfText(std::string_view text, std::size_t index) {
  std::string name;
  for (const char c : text) {
    if (name.size() >= 48) break;
    const bool word = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (word) {
      name.push_back(c);
    } else if (!name.empty() && name.back() != '_') {
      name.push_back('_');
    }
  }
  if (name.empty() || name == "_") name = "Empty";
  if (name.back() != '_') name.push_back('_');
  return name + std::to_string(index);
}

// A row named by one of its members, text or number: NameBy<&BlockCase::entry>().
template <auto Member>
struct NameBy {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    const auto& value = info.param.*Member;
    using Value = std::remove_cvref_t<decltype(value)>;
    if constexpr (std::is_arithmetic_v<Value>) {
      const std::string digits = std::to_string(value);
      return NameOfText(digits[0] == '-' ? "Minus" + digits.substr(1) : digits, info.index);
    } else if constexpr (std::is_pointer_v<Value>) {
      return NameOfText(value == nullptr ? "" : std::string_view(value), info.index);
    } else {
      return NameOfText(value, info.index);
    }
  }
};

}  // namespace orvane::testing
