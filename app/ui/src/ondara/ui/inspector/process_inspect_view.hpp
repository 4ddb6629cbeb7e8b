#pragma once
// The daemon's inspect record of one running process: since when it runs, CPU time and memory,
// its kernel counters and parent, and the sockets and files it holds open, folded into groups.
// Refreshed in place, so scrolling, selections and the widgets stay across updates; at most
// `shown` lines are built per list whatever the number of descriptors.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "ondara/model/wire/tool_records.hpp"

class QLabel;
class QTimer;

namespace ondara::ui {

class CutLabel;
class InspectorCard;
class InspectorRow;

class ProcessInspectView : public QWidget {
  Q_OBJECT

 public:
  // Unix seconds, with fraction.
  using Clock = std::function<double()>;

  explicit ProcessInspectView(std::size_t shown = 40, QWidget* parent = nullptr);

  void setRecord(const std::optional<model::ProcessInspect>& inspect,
                 const std::optional<std::string>& parentName, const std::optional<QString>& failure);
  void setClock(Clock clock);
  // Redraws the "Uptime" row; the view does so every 60 s once a record is shown.
  void refreshUptime();

  // What is shown, for tests and tools.
  QLabel* statusLabel() const { return status_; }
  InspectorCard* sinceCard() const { return since_; }
  InspectorCard* socketsCard() const { return sockets_.card; }
  InspectorCard* filesCard() const { return files_.card; }
  std::vector<QString> rowTexts() const;       // "label: value" of the visible rows of the first card
  std::vector<QString> socketLines() const;    // the visible lines of the sockets card
  std::vector<QString> fileLines() const;      // and of the open-files card
  QTimer* uptimeTimer() const { return uptime_timer_; }

 private:
  struct ListCard {
    InspectorCard* card = nullptr;
    QLabel* none = nullptr;
    std::vector<CutLabel*> lines;
    QLabel* more = nullptr;
    QLabel* truncated = nullptr;
    // A path keeps its end (the file's name), a socket its start (the protocol and the local end).
    Qt::TextElideMode elide = Qt::ElideLeft;
  };
  ListCard makeList(const QString& title);
  void fillList(ListCard& list, const char* title, const std::vector<model::ProcessInspect::OpenFile>& files,
                bool truncated);
  static std::vector<QString> visibleLines(const ListCard& list);

  std::size_t shown_;
  Clock clock_;
  std::optional<model::ProcessInspect> record_;
  QLabel* status_;
  InspectorCard* since_;
  std::vector<InspectorRow*> top_rows_;
  std::vector<InspectorRow*> counter_rows_;
  QLabel* kernel_note_;
  ListCard sockets_;
  ListCard files_;
  QTimer* uptime_timer_;
};

}  // namespace ondara::ui
