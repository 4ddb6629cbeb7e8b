// Fuzz target: bytes as the app receives them from the daemon, split into lines, each line read as
// a message and its notification decoded into a record; every reply's result is read as each
// record a reply can carry, and the texts and values the app derives from a record that decoded
// are worked out. Nothing may crash, leak or overflow, whatever arrives.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json_reader.hpp"
#include "lib/json_value.hpp"
#include "ondara/model/kit/process_texts.hpp"
#include "ondara/model/wire/decode.hpp"
#include "ondara/model/wire/history_records.hpp"
#include "ondara/model/wire/line_splitter.hpp"
#include "ondara/model/wire/message.hpp"
#include "ondara/model/wire/tool_records.hpp"

namespace {

using namespace ondara::model;

void fuzz_processes(std::string_view result) {
  const auto rows = decode_list<ScoredProcess>(result);
  if (!rows.ok()) return;
  for (const auto& p : *rows) {
    (void)cpu_label(p.sample);
    (void)disk_bytes_per_sec(p.sample);
    (void)net_bytes_per_sec(p.sample);
    (void)wakeups_per_sec(p.sample);
    (void)pageins_per_sec(p.sample);
    (void)energy_watts(p.sample);
    (void)footprint(p.sample);
    (void)hold_mark(p.sample);
    (void)app_name(p.sample);
    (void)cpu_sort_key(p);
    (void)footprint_sort_key(p);
    (void)level_sort_key(p);
  }
}

void fuzz_history(std::string_view result) {
  if (const auto h = decode<ProcessHistory>(result); h.ok()) {
    for (const auto& point : h->points) (void)point.mem_footprint();
  }
  (void)decode_list<BatteryHistoryPoint>(result);
  if (const auto series = decode_list<TopConsumerSeries>(result); series.ok()) {
    for (const auto& s : *series) (void)s.average_score();
  }
  (void)decode_list<ClassBreakdown>(result);
  if (const auto points = decode_list<SystemResourcePoint>(result); points.ok()) {
    for (const auto& p : *points) {
      (void)p.cpu_cores();
      (void)p.disk_read_bytes_per_sec();
      (void)p.disk_write_bytes_per_sec();
      (void)p.net_bytes_per_sec();
    }
  }
  if (const auto entries = decode_list<TopAtEntry>(result); entries.ok() && !entries->empty()) {
    TopAtResult top;
    top.metric = "memory";
    top.entries = *entries;
    (void)top.title();
    (void)top.format(entries->front().value);
  }
}

void fuzz_tools(std::string_view result) {
  (void)decode_list<GeoLookupRow>(result);
  (void)decode<NetPaths>(result);
  (void)decode<DnsComparison>(result);
  if (const auto recording = FullRecording::find(result)) {
    (void)recording->remaining_secs(1.7e9);
    (void)recording_text::running(*recording, 1.7e9);
  }
  if (const auto cost = decode<RecordingCost>(result); cost.ok()) {
    for (const auto length : kRecordingLengths) (void)recording_text::cost(*cost, length);
  }
  (void)decode<BuildWarningSettings>(result);
  if (const auto inspect = decode<ProcessInspect>(result); inspect.ok()) {
    (void)ProcessInspect::grouped(inspect->paths());
    (void)ProcessInspect::grouped(inspect->sockets());
    for (const auto& f : inspect->files) (void)f.label();
  }
}

// A reply's result read as every record a reply may carry.
void fuzz_reply(std::string_view line) {
  (void)decode<StatusResponse>(line);
  const auto reply = ondac::read_json(line);
  if (!reply.ok() || !reply->is_object() || !reply->contains("result")) return;
  const std::string result = ondac::write_json_value((*reply)["result"]);
  (void)decode<StatusResponse>(result);
  (void)decode<SystemState>(result);
  (void)decode<ConnectionScan>(result);
  (void)decode<CpuBreakdown>(result);
  (void)decode_list<LeftBehindProcess>(result);
  (void)decode_list<HostTraffic>(result);
  (void)decode_list<NewNetworkAlert>(result);
  fuzz_processes(result);
  fuzz_history(result);
  fuzz_tools(result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ondara::model::LineSplitter splitter;
  // Two pieces, cut where the first byte says, so that cuts inside lines are tried as well.
  const std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  const auto on_line = [](std::string_view line) {
    for (const bool open : {false, true}) {
      const auto m = ondara::model::read_message(line, open);
      if (m && m->has_id && !open) fuzz_reply(line);
    }
  };
  splitter.append(bytes.substr(0, cut));
  splitter.scan(on_line);
  splitter.append(bytes.substr(cut));
  splitter.append("\n");
  splitter.scan(on_line);
  return 0;
}
