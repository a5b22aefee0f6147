#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace tolvane::app {

// Every alert of the main window (the presenter's and the detail screen's) gives its message this
// much room, so a few sentences make a box of a reading width rather than a tall, narrow column.
inline constexpr int kAlertTextWidth = 320;
// Applies that width to the box's message, read as plain text (names and paths show as typed).
void giveAlertTextRoom(QMessageBox& box);
// A volume's name in the box's texts longer than that width is cut at its end there, as the sidebar
// cuts it, and the whole texts become the tooltips of the lines that show them: the sentence stays
// readable and the box keeps a reading width. Call once the texts are set.
void shortenNameInAlert(QMessageBox& box, const QString& volumeName);

// A question with a confirming and a cancelling button, asked as a sheet on a window. The answer
// arrives later, through `answer` (true: confirmed), once the user has chosen; nothing blocks while
// the question is open. A port, so views are tested with a recording fake.
class Confirmation {
 public:
  struct Question {
    QString title;
    QString message;       // plain text: names and paths show as typed
    QString confirmLabel;  // empty: a notice whose one button (`cancelLabel`) only closes it
    QString cancelLabel;
    bool isDestructive = false;  // the confirming button deletes or discards something

    bool operator==(const Question&) const = default;
  };

  virtual ~Confirmation() = default;
  virtual void ask(QWidget* window, const Question& question, std::function<void(bool confirmed)> answer) = 0;
  // As `ask`, for a question about one volume whose name its texts hold: a name too long for the
  // box is shortened there (shortenNameInAlert). A fake may keep to `ask`.
  virtual void askAbout(const QString& volumeName, QWidget* window, const Question& question,
                        std::function<void(bool confirmed)> answer) {
    (void)volumeName;
    ask(window, question, std::move(answer));
  }
};

// A window-modal QMessageBox opened with open(): no nested event loop. Closing it with Escape or the
// window's close button counts as cancelling.
class MessageBoxConfirmation final : public Confirmation {
 public:
  void ask(QWidget* window, const Question& question, std::function<void(bool confirmed)> answer) override;
  void askAbout(const QString& volumeName, QWidget* window, const Question& question,
                std::function<void(bool confirmed)> answer) override;
};

}  // namespace tolvane::app
