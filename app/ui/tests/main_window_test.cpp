/*
 * Builds every widget on the name list, draws each into an image that must not be null, and checks
 * that a name outside the list gives a null pointer.
 */
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "ondara/testkit/screenshot.hpp"
#include "ondara/ui/named_widgets.hpp"

namespace ondara::ui {
namespace {

TEST(NamedWidgets, EveryListedNameBuildsAndDrawsAndUnknownNamesDoNot) {
  // With an empty list the loop would check nothing and still pass.
  ASSERT_FALSE(widget_names().empty());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const auto name : widget_names()) {
    auto widget = make_named_widget(name);
    ASSERT_NE(widget, nullptr) << name;
    const QImage image = testkit::grab(*widget);
    EXPECT_FALSE(image.isNull()) << name;
  }
  EXPECT_EQ(make_named_widget("no-such-view"), nullptr);
}

}  // namespace
}  // namespace ondara::ui
