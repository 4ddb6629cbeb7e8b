#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtWidgets/QLabel>

#include "ondara/testkit/screenshot.hpp"
#include "ondara/ui/main_window.hpp"
#include "ondara/ui/named_widgets.hpp"

namespace ondara::ui {
namespace {

// Whether any pixel of the image differs clearly from the background at its corner: text drawn.
bool has_ink(const QImage& image, const QRect& area) {
  const QColor background = image.pixelColor(0, 0);
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
              std::abs(c.blue() - background.blue()) > 150) {
        return true;
      }
    }
  }
  return false;
}

TEST(MainWindow, PlaceholderShowsTheProductNameAtEveryScale) {
  MainWindow window;
  const auto* title = window.findChild<QLabel*>(QStringLiteral("title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("Ondara"));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Ondara"));

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const qreal scale : {1.0, 2.0}) {
    const QString path = dir.filePath(QStringLiteral("window@%1.png").arg(scale));
    ASSERT_TRUE(testkit::save_png(window, path, scale));
    QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), window.size() * scale);
    // The name is drawn in the middle of the window, nothing in its top-left corner.
    const QRect middle(image.width() / 4, image.height() / 3, image.width() / 2, image.height() / 3);
    EXPECT_TRUE(has_ink(image, middle)) << "scale " << scale;
    EXPECT_FALSE(has_ink(image, QRect(0, 0, 20 * int(scale), 20 * int(scale))));
  }
}

TEST(NamedWidgets, EveryListedNameBuildsAndUnknownNamesDoNot) {
  ASSERT_FALSE(widget_names().empty());
  for (const auto name : widget_names()) EXPECT_NE(make_named_widget(name), nullptr) << name;
  EXPECT_EQ(make_named_widget("no-such-view"), nullptr);
}

}  // namespace
}  // namespace ondara::ui
