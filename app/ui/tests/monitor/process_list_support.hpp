/*
 * Makes process rows in two matching forms and sends widgets the raw mouse and key events a user
 * would cause. A row is either a record that can be handed to code directly, or a JSON object that
 * is joined with others into a view for a scripted daemon to send. Both forms derive the start
 * time from the pid and use the same resident size, so a process looks alike on either path.
 * Events go straight to the given widget and are handled before the call returns.
 */
#pragma once
// Process rows for the process list's and table's tests, as records and as the daemon's JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "ondara/model/wire/records.hpp"

namespace ondara::ui::testing {

// The start time is ten times the pid, so pid 7 starts at 70 and rows with different pids differ
// in both. Without a level the severity stays unset, which is not the same as a normal level.
inline model::ScoredProcess process_row(std::int32_t pid, const std::string& name,
                                        std::optional<model::Level> level = std::nullopt) {
  model::ScoredProcess p;
  p.sample.pid = pid;
  p.sample.name = name;
  p.sample.process_class = "app";
  p.sample.start_time = std::uint64_t(pid) * 10;
  p.sample.mem_resident = 1u << 20;
  if (level) {
    model::ProcessSeverity s;
    s.level = *level;
    p.severity = s;
  }
  return p;
}

// Pids are consecutive: first 5 and n 3 give proc5, proc6 and proc7. With n at 0 the result is
// empty.
inline std::vector<model::ScoredProcess> numbered_rows(std::int32_t first, std::size_t n) {
  std::vector<model::ScoredProcess> rows;
  for (std::size_t i = 0; i < n; ++i) {
    const auto pid = first + std::int32_t(i);
    rows.push_back(process_row(pid, "proc" + std::to_string(pid)));
  }
  return rows;
}

// One row as the daemon sends it; `name` must already be a JSON string's content.
inline std::string row_json(std::int32_t pid, const std::string& name) {
  return R"({"sample":{"pid":)" + std::to_string(pid) + R"(,"name":")" + name +
         R"(","class":"app","cpu_time_delta":0,"disk_read_delta":0,"disk_write_delta":0,)"
         R"("net_io_delta":0,"mem_resident":1048576,"start_time":)" + std::to_string(pid * 10) +
         R"(,"virtual_mem":0,"thread_count":1},"score":{"total":1,"cpu_component":0,)"
         R"("gpu_component":0,"io_component":0,"net_component":0,"mem_component":0}})";
}

// A process view's JSON (the result of "SetProcessView" or the params of a "ProcessView" push).
inline std::string view_json(const std::vector<std::string>& rows, std::int64_t matching, std::int64_t critical = 0) {
  // The matching count is independent of the rows passed in, so a view can claim more matches than
  // it carries. Normal is what remains after critical: 12 matching with 1 critical gives 11.
  // Critical must therefore not exceed matching.
  std::string joined;
  for (const auto& r : rows) joined += (joined.empty() ? "" : ",") + r;
  return R"({"observed_at":1,"total":)" + std::to_string(matching) + R"(,"matching":)" + std::to_string(matching) +
         R"(,"counts":{"total":)" + std::to_string(matching) + R"(,"normal":)" +
         std::to_string(matching - critical) + R"(,"warning":0,"critical":)" + std::to_string(critical) +
         R"(,"apple":0,"third_party":0,"ad_hoc":0,"unsigned":0},"sums":{"disk_bytes_per_sec":0,)"
         R"("net_bytes_per_sec":0,"watts":0},"names":[],"rows":[)" + joined + R"(],"extra":[]})";
}

inline void send_click(QWidget& widget, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  QMouseEvent press(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), button, button, Qt::NoModifier);
  // On release the button is named as the cause but is no longer among those held down, hence
  // NoButton.
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget.mapToGlobal(at), button, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&widget, &press);
  QApplication::sendEvent(&widget, &release);
}

// A line edit inserts the event's text, not its key code, so typing a letter needs both.
inline void send_key(QWidget& widget, int key, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(&widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(&widget, &release);
}

}  // namespace ondara::ui::testing
