// Fuzz target: bytes as the app receives them from the daemon, split into lines, each line read as
// a message and its notification decoded into a record; every reply is read as a status record.
// Nothing may crash, leak or overflow, whatever arrives.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ondara/model/decode.hpp"
#include "ondara/model/line_splitter.hpp"
#include "ondara/model/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ondara::model::LineSplitter splitter;
  // Two pieces, cut where the first byte says, so that cuts inside lines are tried as well.
  const std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  const auto on_line = [](std::string_view line) {
    for (const bool open : {false, true}) {
      const auto m = ondara::model::read_message(line, open);
      if (m && m->has_id) (void)ondara::model::decode<ondara::model::StatusResponse>(line);
    }
  };
  splitter.append(bytes.substr(0, cut));
  splitter.scan(on_line);
  splitter.append(bytes.substr(cut));
  splitter.append("\n");
  splitter.scan(on_line);
  return 0;
}
