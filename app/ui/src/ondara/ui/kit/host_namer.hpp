#pragma once
// Readable names of remote addresses for the traffic lists: a reverse name, the label of a special
// address range, the network that owns the address. The app's reverse-name cache answers through
// this interface; until one is given, a list shows the address alone.

#include <optional>
#include <string>

#include <QtCore/QObject>

#include "ondara/model/wire/records.hpp"

namespace ondara::ui {

class HostNamer : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~HostNamer() override = default;

  // None while not known (a lookup may start; `namesChanged` follows when it ends).
  virtual std::optional<std::string> reverseName(const std::string& ip) = 0;
  virtual std::optional<std::string> rangeLabel(const std::string& ip) = 0;
  virtual std::optional<std::string> network(const model::GeoPlace& place) = 0;

 signals:
  void namesChanged();
};

// Knows no names: every address stands alone.
class AddressOnlyNamer final : public HostNamer {
  Q_OBJECT

 public:
  using HostNamer::HostNamer;
  std::optional<std::string> reverseName(const std::string&) override { return std::nullopt; }
  std::optional<std::string> rangeLabel(const std::string&) override { return std::nullopt; }
  std::optional<std::string> network(const model::GeoPlace&) override { return std::nullopt; }
};

}  // namespace ondara::ui
