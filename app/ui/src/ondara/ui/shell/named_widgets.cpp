/*
 * Keeps one fixed table from names to factory functions and answers both calls from it, so a
 * listed name is also one that can be built. Each call to a factory makes a new widget, which the
 * caller owns.
 */
#include "ondara/ui/shell/named_widgets.hpp"

#include <functional>
#include <utility>

#include "ondara/core/link/daemon_client.hpp"
#include "ondara/ui/kit/kit_gallery.hpp"
#include "ondara/ui/settings/attributions.hpp"
#include "ondara/ui/shell/main_window.hpp"

namespace ondara::ui {
namespace {

using Maker = std::unique_ptr<QWidget> (*)();

// Built at the first call and kept for the rest of the run. The names are views of string
// literals, so the views handed out by widget_names stay valid.
const std::vector<std::pair<std::string_view, Maker>>& makers() {
  static const std::vector<std::pair<std::string_view, Maker>> table{
      {"window",
       [] {
         // A window over a client that never connected: the offline look.
         auto* client = new core::DaemonClient;
         auto window = std::make_unique<MainWindow>(*client);
         // The window holds a reference to the client, so the client becomes its child: Qt deletes
         // children only after MainWindow's own destructor has run.
         client->setParent(window.get());
         return std::unique_ptr<QWidget>(window.release());
       }},
      {"chart", [] { return makeChartShowcase(); }},
      {"kit", [] { return makeKitGallery(); }},
      {"attributions",
       [] {
         auto view = std::make_unique<AttributionsView>();
         view->resize(560, 700);
         return std::unique_ptr<QWidget>(std::move(view));
       }},
  };
  return table;
}

}  // namespace

std::vector<std::string_view> widget_names() {
  std::vector<std::string_view> names;
  for (const auto& [name, make] : makers()) names.push_back(name);
  return names;
}

std::unique_ptr<QWidget> make_named_widget(std::string_view name) {
  for (const auto& [known, make] : makers()) {
    if (known == name) return make();
  }
  return nullptr;
}

}  // namespace ondara::ui
