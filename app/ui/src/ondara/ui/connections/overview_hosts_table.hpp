#pragma once
// The lists of the traffic overview, placed by hand. The hosts list: a header, a rule and one row per remote host in six
// columns (flag, address and name, network, apps, received, sent). Each row draws its texts
// itself; its only child widgets are the ones a user acts on: the AS link and one button per app.
// Rows are made once, refilled in place and hidden past the list; the table places every row and
// every cell itself, so a refill never lays out the whole list.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include "ondara/model/usage/usage.hpp"

class QFrame;
class QLabel;

namespace ondara::ui {

class ASNLink;

// An app of a host row: a flat button titled with the process and its bytes; it remembers the
// process it filters by, so it can be reused for another app.
class HostAppButton final : public QToolButton {
  Q_OBJECT

 public:
  explicit HostAppButton(QWidget* parent = nullptr);
  void setApp(const model::HostUsage::App& app);
  const std::string& process() const { return process_; }
  // The size hint, measured once per title.
  QSize hint() const { return hint_; }
  // The narrowest it may be: its figures whole and a little of the name.
  int leastWidth() const;
  // Fits the title to `width`: the process name is cut in the middle, its bytes stay whole, and
  // the whole name goes to the tool-tip.
  void fitTo(int width);
  // The title as given to setApp, whole.
  const QString& fullTitle() const { return full_; }

 private:
  std::string process_;
  QString name_;
  QString figures_;
  QString full_;
  QSize hint_;
  int name_width_ = 0;
};

class OverviewHostRow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kColumns = 6;
  using Columns = std::array<int, kColumns>;

  // What a row shows; texts as they are drawn (already made safe to show).
  struct Host {
    QString flag;
    QString address;
    bool cdn = false;
    // The reverse DNS name or range label, when there is one.
    std::optional<QString> name;
    QString network;
    std::optional<std::uint32_t> asn;
    QString bytes_in;
    QString bytes_out;
  };

  static inline const QString kCdnHelp = QStringLiteral(
      "Anycast or CDN network: the country shows where the address is registered, not where the server is");

  explicit OverviewHostRow(const QColor& badge_colour, QWidget* parent = nullptr);

  // New texts; only what changed is measured again. `base` is the AS pages' base address.
  void setHost(const Host& host, const QString& base);
  // Shows the first `count` app buttons, making more as needed; `made` is called on each new one.
  void showApps(std::size_t count, const std::function<void(HostAppButton*)>& made);

  const Host& host() const { return host_; }
  // The host name as drawn at the current width, cut in the middle when it does not fit; empty
  // when the row has no name.
  QString shownName() const { return shown_name_; }
  // Where the CDN badge and the name are drawn (empty when absent), in the row's coordinates.
  QRect badgeRect() const { return badge_rect_; }
  QRect nameRect() const { return name_rect_; }
  ASNLink* link() const { return link_; }
  // The app buttons shown, in order.
  std::vector<HostAppButton*> apps() const;

  // The width each column needs for this row, the least it may be cut to (outside names cut in
  // their cell), and the row's height.
  Columns widths() const;
  Columns leastWidths() const;
  int naturalHeight() const;
  // Puts the cells at the columns' left edges `x`, `w` wide, each centred in the row's height.
  void place(const Columns& x, const Columns& w, int height);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int addressHeight() const;
  int cellHeight() const;
  int appsHeight() const;
  void describe();

  Host host_;
  QFont text_font_;
  QFont name_font_;
  QFont badge_font_;
  QColor badge_colour_;
  // Measured once per text (the line heights once).
  int line_height_ = 0;
  int ascent_ = 0;
  int name_height_ = 0;
  int name_ascent_ = 0;
  int badge_line_ = 0;
  int badge_ascent_ = 0;
  int flag_width_ = 0;
  int address_width_ = 0;
  int network_width_ = 0;
  int in_width_ = 0;
  int out_width_ = 0;
  QSize badge_size_;
  QSize link_size_;
  ASNLink* link_ = nullptr;
  std::vector<HostAppButton*> app_buttons_;
  std::size_t apps_shown_ = 0;
  // Where `place` put the drawn cells.
  Columns x_{};
  Columns w_{};
  QRect badge_rect_;
  QRect name_rect_;
  int placed_height_ = 0;
  int address_top_ = 0;
  int network_width_shown_ = 0;
  QString shown_name_;
  QString shown_network_;
};

class OverviewHostsTable final : public QWidget {
  Q_OBJECT

 public:
  using Columns = OverviewHostRow::Columns;

  explicit OverviewHostsTable(QWidget* parent = nullptr);

  // The row at `index`, made (hidden) if the list has not been that long before.
  OverviewHostRow& row(std::size_t index);
  // The first `count` rows show (their texts set); the rest hide. Measures and places everything.
  void refilled(std::size_t count);
  // The rows shown, in order.
  std::vector<OverviewHostRow*> shownRows() const;

  QSize sizeHint() const override { return hint_; }
  // Narrower than the hint: the network and apps columns give up width first, down to their least.
  QSize minimumSizeHint() const override { return least_hint_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  static constexpr int kGap = 12;
  static constexpr int kSpacing = 6;

  void arrange();

  std::vector<QLabel*> headers_;
  QFrame* rule_ = nullptr;
  std::vector<OverviewHostRow*> rows_;
  std::size_t shown_ = 0;
  Columns natural_{};
  Columns least_{};
  std::vector<int> heights_;
  QSize hint_;
  QSize least_hint_;
};

// A column of rows placed by hand, top to bottom with `spacing` between them: each row as high as
// its size hint and as wide as the column less its indent and its trailing widget (an AS link,
// all of one size, measured once), which sits right of it, centred on it. With no layout, new texts move only the rows themselves.
class StackedRows final : public QWidget {
 public:
  struct Entry {
    QWidget* row = nullptr;
    QWidget* trailing = nullptr;
    int indent = 0;
  };

  explicit StackedRows(int spacing) : spacing_(spacing) { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); }

  // Shows `entries`, in order; their widgets are this column's children, the caller shows and
  // hides them.
  void setEntries(std::vector<Entry> entries) {
    entries_ = std::move(entries);
    heights_.resize(entries_.size());
    int width = 0;
    int minimum = 0;
    int height = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& entry = entries_[i];
      const QSize row = entry.row->sizeHint();
      int beside = entry.indent;
      int tall = row.height();
      if (entry.trailing != nullptr) {
        const QSize trailing = trailingSize(entry.trailing);
        beside += kTrailingGap + trailing.width();
        tall = std::max(tall, trailing.height());
      }
      width = std::max(width, row.width() + beside);
      minimum = std::max(minimum, entry.row->minimumSizeHint().width() + beside);
      heights_[i] = tall;
      height += (i > 0 ? spacing_ : 0) + tall;
    }
    const QSize hint(width, height);
    if (hint != hint_ || minimum != minimum_) {
      hint_ = hint;
      minimum_ = minimum;
      updateGeometry();
    }
    arrange();
  }

  QSize sizeHint() const override { return hint_; }
  QSize minimumSizeHint() const override { return {minimum_, hint_.height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    arrange();
  }

 private:
  static constexpr int kTrailingGap = 4;

  QSize trailingSize(const QWidget* trailing) {
    if (!trailing_size_.isValid()) trailing_size_ = trailing->sizeHint();
    return trailing_size_;
  }

  void arrange() {
    int y = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& entry = entries_[i];
      int right = width();
      if (entry.trailing != nullptr) {
        const QSize trailing = trailingSize(entry.trailing);
        right -= trailing.width();
        entry.trailing->setGeometry(right, y + (heights_[i] - trailing.height()) / 2, trailing.width(),
                                    trailing.height());
        right -= kTrailingGap;
      }
      const int row_height = entry.row->sizeHint().height();
      entry.row->setGeometry(entry.indent, y + (heights_[i] - row_height) / 2, std::max(0, right - entry.indent),
                             row_height);
      y += heights_[i] + spacing_;
    }
  }

  int spacing_;
  std::vector<Entry> entries_;
  std::vector<int> heights_;
  QSize hint_{0, 0};
  int minimum_ = 0;
  QSize trailing_size_;
};

}  // namespace ondara::ui
