#pragma once
// Turns the TopoJSON country outlines of world-atlas into the app's outline table: one line per
// country code, "CODE;lon lat lon lat ...|lon lat ...", in integer tenths of a degree, the lines in
// code order and nothing random, so two runs over the same input give the same bytes.

#include <stdexcept>
#include <string>
#include <string_view>

namespace country_shapes {

// What makes the input unusable; the message names the geometry at fault where there is one.
struct ConvertError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `topology`: the TopoJSON text (object "countries"); `iso3166`: the iso-codes file
// iso_3166-1.json, which gives each numeric id its alpha-2 code.
std::string convert(std::string_view topology, std::string_view iso3166);

// A C++ source that defines `ondara::model::kCountryOutlines` as the table, one string piece
// per line.
std::string as_source(std::string_view table);

}  // namespace country_shapes
