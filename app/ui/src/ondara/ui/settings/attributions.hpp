#pragma once
// The credits of what ships: the IP-location data behind the geo-IP pack, and the components the
// daemon, the command-line client and the app are built from, one group per licence expression,
// with the versions this build was made with.

#include <vector>

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QScrollArea>

namespace ondara::ui {

struct AttributionGroup {
  QString license;         // an SPDX licence expression
  QStringList components;  // "name version", sorted
};

class Attributions {
 public:
  Attributions() = delete;
  // Sorted by licence expression; each expression once, each component in exactly one group.
  static const std::vector<AttributionGroup>& groups();
  // The data sentence, with links (rich text).
  static QString dataText();
  // The note over the component groups: which programs they are in, and the Qt note.
  static QString componentsNote();
};

// The attributions page: "Data", "Components", then one section per licence group.
class AttributionsView : public QScrollArea {
  Q_OBJECT

 public:
  explicit AttributionsView(QWidget* parent = nullptr);
};

}  // namespace ondara::ui
