// country-shapes: converts world-atlas's countries-110m.json into the app's outline table.
//
//   country-shapes TOPOJSON ISO_3166-1_JSON OUT.cpp   the table as a C++ source
//   country-shapes TOPOJSON ISO_3166-1_JSON           the table on standard output
//
// Exit 1 with a message naming the geometry when the input cannot be converted. The output file
// is written only when its content changes, so an unchanged table compiles once.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "convert.hpp"

namespace {

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: country-shapes TOPOJSON ISO_3166-1_JSON [OUT.cpp]\n";
    return 2;
  }
  std::string topology, iso;
  if (!read_file(argv[1], topology)) {
    std::cerr << "country-shapes: cannot read " << argv[1] << "\n";
    return 1;
  }
  if (!read_file(argv[2], iso)) {
    std::cerr << "country-shapes: cannot read " << argv[2] << "\n";
    return 1;
  }
  std::string table;
  try {
    table = country_shapes::convert(topology, iso);
  } catch (const country_shapes::ConvertError& e) {
    std::cerr << "country-shapes: " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  if (argc == 3) {
    std::cout << table;
    return std::cout.good() ? 0 : 1;
  }
  const std::string source = country_shapes::as_source(table);
  std::string before;
  if (read_file(argv[3], before) && before == source) return 0;
  const std::string temp = std::string(argv[3]) + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.good()) {
      std::cerr << "country-shapes: cannot write " << temp << "\n";
      return 1;
    }
  }
  if (std::rename(temp.c_str(), argv[3]) != 0) {
    std::cerr << "country-shapes: cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
