#pragma once
// The widgets that tools and tests can build by name, each as the app shows it.

#include <memory>
#include <string_view>
#include <vector>

class QWidget;

namespace ondara::ui {

// Names known to make_named_widget, in a stable order.
std::vector<std::string_view> widget_names();
// A new widget for the name, or null for a name not known.
std::unique_ptr<QWidget> make_named_widget(std::string_view name);

}  // namespace ondara::ui
