#pragma once
// Reading the daemon's records from JSON text, strictly: null counts as missing, a required key
// missing fails the record, unknown keys are ignored, an integer must be a whole number inside its
// width (15.0 and 1e3 are whole, 12.5 is not, -1 never fits an unsigned field), a floating field
// refuses numbers beyond its range, no string stands for a number nor a number for a text or a
// flag, and an enumeration takes only its own words, exactly. Errors name the key path:
// "rows[3].sample.pid: 2147483648 does not fit Int32".

#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "ondara/model/wire/records.hpp"

namespace ondara::model {

struct DecodeError {
  std::string text;
};

template <class T>
using Decoded = ondac::Result<T, DecodeError>;

// One JSON text (nesting at most 127 deep) read as the record T. Defined for every record of
// records.hpp; record_name<T>() gives its name ("StatusResponse", "SystemState", ...).
template <class T>
Decoded<T> decode(std::string_view json);

template <class T>
std::string_view record_name();

// A list of records, as the daemon's list replies carry them: every element must decode.
template <class T>
Decoded<std::vector<T>> decode_list(std::string_view json);

}  // namespace ondara::model
