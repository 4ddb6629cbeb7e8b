#pragma once
// Checks shared by the record tests: a record's two written forms agree.

#include <gtest/gtest.h>

#include <string>

#include "lib/json_sink.hpp"
#include "lib/json_value.hpp"

namespace ondac::testing {

// The notification form (declaration order) and the reply form (sorted value) of one record carry
// the same members with the same values: parsing the text with a generic JSON parser gives the
// record's own JSON value, and so does parsing the written reply form. Returns the notification
// text for further checks.
template <class T>
std::string expect_forms_agree(const T& record) {
  const std::string line = to_json_text(record);
  const Json value = to_json_value(record);
  const std::string reply_text = write_json_value(value);
  EXPECT_EQ(Json::parse(line), value) << line;
  EXPECT_EQ(Json::parse(reply_text), value) << reply_text;
  return line;
}

}  // namespace ondac::testing
