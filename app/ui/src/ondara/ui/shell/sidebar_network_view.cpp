/*
 * Shows the network identity's addresses as rows that are never updated in place: each change
 * signal, each click and each expiry of the "Copied" label leads to rebuild(), which clears the
 * layout and makes the rows anew. A click goes through copy(), which fills the clipboard and sets
 * copied_; the next rebuild compares copied_ with each address to choose the button's label.
 * Because the widgets are that short-lived, state that must last belongs in the view and not in a
 * row. The layout and the schedule must exist before the first rebuild, which the constructor runs
 * last.
 */
#include "ondara/ui/shell/sidebar_network_view.hpp"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "ondara/core/network/network_identity.hpp"
#include "ondara/model/kit/shown_text.hpp"
#include "ondara/model/kit/traffic_breakdown.hpp"
#include "ondara/ui/kit/app_theme.hpp"
#include "ondara/ui/kit/as_link.hpp"
#include "ondara/ui/kit/inspector_card.hpp"
#include "ondara/ui/kit/layout_clearing.hpp"
#include "ondara/ui/kit/section_card.hpp"
#include "ondara/ui/kit/shell_palette.hpp"
#include "ondara/ui/kit/symbols.hpp"
#include "ondara/ui/shell/sidebar.hpp"

namespace ondara::ui {
namespace sidebar_network_detail {

QString shown(const std::string& text) { return QString::fromStdString(model::shown_text(text)); }

QFont caption() { return AppTheme::font(TextStyle::Caption); }

// An info row: an icon 18 points wide, then the content, in the caption style.
// `fill`: the content takes the row's width; else it keeps its own, at the leading edge.
QWidget* infoRow(QWidget* icon, QWidget* content, bool fill = true) {
  // The row and its content start without a parent; the layouts they are added to give them one.
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  // An empty widget holds the icon column, so a row without an icon still lines up with the row
  // above it.
  if (icon == nullptr) icon = new QWidget;
  icon->setFixedWidth(18);
  layout->addWidget(icon);
  if (fill) {
    layout->addWidget(content, 1);
  } else {
    layout->addWidget(content, 0, Qt::AlignVCenter);
    layout->addStretch(1);
  }
  return row;
}

QLabel* plain(const QString& text, bool secondary, const QWidget& on) {
  auto* label = new QLabel(text);
  // By default QLabel guesses the format, and text that looks like HTML would be rendered as
  // markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(caption());
  if (secondary) {
    // The label has no parent yet, so the colour is taken from `on` rather than from the label
    // itself.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, palette::secondary(on));
    label->setPalette(p);
  }
  return label;
}

}  // namespace sidebar_network_detail

using namespace sidebar_network_detail;

SidebarNetworkView::SidebarNetworkView(core::NetworkIdentity& network, QWidget* parent)
    : SidebarNetworkView(network, Schedule{}, parent) {}

SidebarNetworkView::SidebarNetworkView(core::NetworkIdentity& network, Schedule schedule, QWidget* parent)
    : QWidget(parent), network_(network), schedule_(std::move(schedule)) {
  setObjectName(QStringLiteral("sidebarNetwork"));
  // The shorter constructor passes an empty Schedule, which tests false here and selects the
  // timer.
  if (!schedule_) {
    schedule_ = [this](std::chrono::milliseconds delay, std::function<void()> work) {
      // With `this` as the context object, Qt drops the pending work when the view is destroyed.
      QTimer::singleShot(delay, this, std::move(work));
    };
  }
  rows_ = new QVBoxLayout(this);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(5);
  connect(&network_, &core::NetworkIdentity::changed, this, [this] { rebuild(); });
  rebuild();
}

QToolButton* SidebarNetworkView::copyable(const QString& text) {
  auto* button = new QToolButton;
  button->setObjectName(QStringLiteral("copyable"));
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  QFont f = caption();
  button->setFont(f);
  button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
  // Compared by text and not by button, as the clicked button is gone after the rebuild. While
  // copied_ is empty it equals no text.
  const bool copied = copied_ == text;
  QString label = copied ? QStringLiteral("Copied") : text;
  // A single & in a button's text marks a shortcut key, so "a&b" is set as "a&&b" to be drawn as
  // "a&b". Only the label is changed; the accessible name and the copied text keep the address as
  // passed in.
  button->setText(label.replace(u'&', QStringLiteral("&&")));
  button->setAccessibleName(text);
  if (copied) {
    QPalette p = button->palette();
    p.setColor(QPalette::ButtonText, palette::secondary(*this));
    button->setPalette(p);
  }
  connect(button, &QToolButton::clicked, this, [this, text] { copy(text); });
  return button;
}

void SidebarNetworkView::copy(const QString& text) {
  QGuiApplication::clipboard()->clear();
  QGuiApplication::clipboard()->setText(text);
  copied_ = text;
  // A schedule given by the caller may run the work after the view is gone; the guarded pointer is
  // null by then.
  QPointer<SidebarNetworkView> self(this);
  schedule_(kCopiedFor, [self, text] {
    // A later copy of another address must keep its label. With A clicked at 0 s and B at 0.5 s,
    // A's work at 1.2 s finds B in copied_ and does nothing; B's own work clears it at 1.7 s.
    if (self && self->copied_ == text) {
      self->copied_.reset();
      self->rebuild();
    }
  });
  // Queued because this runs inside the clicked signal of a button that rebuild() takes away; the
  // button finishes handling its click first.
  QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void SidebarNetworkView::rebuild() {
  clear_layout(rows_);
  const bool tunnel = network_.tunnel();
  const QColor grey = palette::secondary(*this);
  // The local address.
  QWidget* local_content = network_.localIP() ? static_cast<QWidget*>(copyable(shown(*network_.localIP())))
                                              : plain(QStringLiteral("offline"), false, *this);
  // `fill` is false, so the button is only as wide as its text and the rest of the row does not
  // react to clicks.
  auto* local =
      infoRow(new SymbolView(tunnel ? "lock.laptopcomputer" : "laptopcomputer", grey, 14), local_content, false);
  local->setObjectName(QStringLiteral("localRow"));
  local->setToolTip(network_.interface() ? plain_tool_tip(QStringLiteral("Local address on ") +
                                                          shown(*network_.interface()) +
                                                          QStringLiteral(" — click to copy"))
                                         : plain_tool_tip(QStringLiteral("No primary interface")));
  rows_->addWidget(local);
  // The public addresses, IPv4 first.
  const auto& addresses = network_.publicAddresses();
  for (const auto family : model::kIPFamilies) {
    const auto it = addresses.find(family);
    if (it == addresses.end()) continue;
    const auto& address = it->second;
    // The note needs a choice to be about: a lone IPv4 address gives size 1 and no note, even when
    // IPv4 is the exit family.
    const bool preferred = network_.exitFamily() == family && addresses.size() >= 2;
    auto* content = new QWidget;
    auto* content_row = new QHBoxLayout(content);
    content_row->setContentsMargins(0, 0, 0, 0);
    content_row->setSpacing(6);
    content_row->addWidget(copyable(shown(address.ip)));
    if (preferred) {
      auto* note = plain(QStringLiteral("preferred"), true, *this);
      note->setObjectName(QStringLiteral("preferred"));
      content_row->addWidget(note);
    }
    if (tunnel) {
      auto* vpn = new SymbolView("network.badge.shield.half.filled", grey, 12);
      vpn->setObjectName(QStringLiteral("vpnExit"));
      vpn->setAccessibleName(QStringLiteral("VPN exit"));
      content_row->addWidget(vpn);
    }
    content_row->addStretch(1);
    // A missing place and a place without a country both end as nullopt, and flag() is asked
    // either way, so the icon column has a label in each case.
    const std::optional<std::string> country = address.place ? address.place->country : std::nullopt;
    auto* flag = plain(QString::fromStdString(core::NetworkIdentity::flag(country)), false, *this);
    flag->setAlignment(Qt::AlignCenter);
    auto* row = infoRow(flag, content);
    row->setObjectName(family == model::IPFamily::v4 ? QStringLiteral("publicRowV4") : QStringLiteral("publicRowV6"));
    row->setToolTip(plain_tool_tip(shown(core::NetworkIdentity::help(family, address, tunnel, preferred))));
    rows_->addWidget(row);
    // Its network, when the place names one.
    const model::GeoPlace* place = address.place ? &*address.place : nullptr;
    // `place` may be null here. The use of place->asn below relies on network() giving no name for
    // a null place.
    if (const auto network = model::GroupKey::network(place)) {
      auto* network_content = new QWidget;
      auto* network_row = new QHBoxLayout(network_content);
      network_row->setContentsMargins(0, 0, 0, 0);
      network_row->setSpacing(4);
      // Long organisation names keep both ends: "Deutsche Telekom … AG".
      auto* name = new CutLabel(Qt::ElideMiddle);
      name->setObjectName(QStringLiteral("networkName"));
      name->setFont(caption());
      name->setFullText(shown(*network));
      QPalette grey_text = name->palette();
      grey_text.setColor(QPalette::WindowText, palette::secondary(*this));
      name->setPalette(grey_text);
      // The name takes the width that the AS link leaves.
      network_row->addWidget(name, 1);
      if (place->asn) network_row->addWidget(new ASNLink(*place->asn));
      auto* network_line = infoRow(nullptr, network_content);
      network_line->setObjectName(QStringLiteral("networkRow"));
      network_line->setToolTip(plain_tool_tip(QStringLiteral("Network of the public ") +
                                              QString::fromUtf8(model::label(family).data(), static_cast<qsizetype>(model::label(family).size())) +
                                              QStringLiteral(" address, from the offline ip-location-db data")));
      rows_->addWidget(network_line);
    }
  }
}

}  // namespace ondara::ui
