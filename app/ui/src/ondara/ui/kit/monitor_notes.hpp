#pragma once
// The Monitor tab's three notes under the metric strip. Each draws nothing, not even space, when
// it has nothing to say: warning thresholds the daemon raised, per-process network statistics it
// cannot read (also shown by the Connections tab), processes an AI agent left behind.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QPoint>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/model/wire/records.hpp"
#include "ondara/ui/kit/process_menu_hook.hpp"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace ondara::ui {

using NoteProcessMenu = ProcessMenuHook;

class OverviewSymbol;

// A symbol and one line of caption text, full width.
class NoteLine : public QWidget {
 public:
  NoteLine(std::string_view symbol, bool warning, QWidget* parent = nullptr);
  QString text() const;

 protected:
  void setLine(const std::optional<std::string>& text);
  void changeEvent(QEvent* event) override;

 private:
  void recolour();
  std::string symbol_;
  bool warning_;
  OverviewSymbol* icon_ = nullptr;
  QLabel* label_ = nullptr;
};

class RaisedThresholdsNote final : public NoteLine {
 public:
  explicit RaisedThresholdsNote(QWidget* parent = nullptr);
  void setFactors(const std::map<std::string, double>& factors);
};

class NetworkHealthNote final : public NoteLine {
 public:
  explicit NetworkHealthNote(QWidget* parent = nullptr);
  void setHealth(const std::optional<model::NetworkHealth>& health);
};

// A collapsed group; its rows are built only while it is open.
class LeftBehindNote final : public QWidget {
 public:
  explicit LeftBehindNote(QWidget* parent = nullptr);
  // Without a menu the rows offer no "Actions" and no context menu.
  void setProcessMenu(NoteProcessMenu menu);
  void setProcesses(const std::vector<model::LeftBehindProcess>& processes);
  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  QString summary() const;
  // The rows' texts while open; empty while closed.
  std::vector<QString> rowTexts() const;

 private:
  void rebuildRows();

  std::vector<model::LeftBehindProcess> processes_;
  NoteProcessMenu menu_;
  bool expanded_ = false;
  QToolButton* toggle_ = nullptr;
  QLabel* summary_ = nullptr;
  QWidget* rows_ = nullptr;
  QVBoxLayout* column_ = nullptr;
};

}  // namespace ondara::ui
