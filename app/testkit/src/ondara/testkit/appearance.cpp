/*
 * Fixes both the widget style and the palette for the whole application. The style goes first,
 * because the light branch asks that new style for its standard palette. The dark branch builds
 * its own palette role by role and installs it as the last step.
 */
#include "ondara/testkit/appearance.hpp"

#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleFactory>

namespace ondara::testkit {

void use_appearance(bool dark) {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  if (!dark) {
    QApplication::setPalette(QApplication::style()->standardPalette());
    return;
  }
  QPalette p;
  const QColor window(38, 38, 40);
  const QColor text(232, 232, 234);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, QColor(28, 28, 30));
  p.setColor(QPalette::AlternateBase, QColor(44, 44, 46));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(58, 58, 60));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::PlaceholderText, QColor(152, 152, 157));
  p.setColor(QPalette::ToolTipBase, QColor(58, 58, 60));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::Highlight, QColor(10, 132, 255));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(64, 156, 255));
  p.setColor(QPalette::Light, QColor(80, 80, 82));
  p.setColor(QPalette::Midlight, QColor(64, 64, 66));
  p.setColor(QPalette::Mid, QColor(50, 50, 52));
  p.setColor(QPalette::Dark, QColor(20, 20, 22));
  p.setColor(QPalette::Shadow, Qt::black);
  // The two-argument setColor above writes a role for all colour groups, so the Disabled greys
  // have to follow it; set earlier, they would be overwritten with the normal text colour.
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(110, 110, 114));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(110, 110, 114));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(110, 110, 114));
  QApplication::setPalette(p);
}

}  // namespace ondara::testkit
