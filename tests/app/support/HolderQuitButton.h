#pragma once

#include <QString>
#include <QWidget>

namespace tolvane::test {

// The unmount or quit sheet's "Quit" button of a listed holder, once one shows; none before.
inline QWidget* visibleHolderQuitButton(QWidget& sheet) {
  for (QWidget* button : sheet.findChildren<QWidget*>(QStringLiteral("unmount-holder-quit-button"))) {
    if (button->isVisibleTo(&sheet)) return button;
  }
  return nullptr;
}

}  // namespace tolvane::test
