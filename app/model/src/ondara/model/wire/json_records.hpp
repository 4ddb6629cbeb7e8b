#pragma once
// Inside the model only: records read from a JSON value already parsed. Keeps the JSON library
// out of the model's public headers.

#include "lib/json_value.hpp"
#include "ondara/model/wire/decode.hpp"

namespace ondara::model {

template <class T>
Decoded<T> decode_value(const ondac::Json& value);

}  // namespace ondara::model
