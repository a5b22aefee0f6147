#pragma once

// Recording fakes of the app's UI ports: they keep what they were asked, and a test answers later,
// as the user would.
#include "app/ui/Confirmation.h"
#include "app/ui/FolderPicker.h"
#include "app/ui/UrlOpener.h"

#include <QPointer>
#include <QWidget>

#include <deque>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tolvane::test {

class RecordingUrlOpener final : public app::UrlOpener {
 public:
  bool open(const QUrl& url) override {
    opened.push_back(url);
    return result;
  }

  std::vector<QUrl> opened;
  bool result = true;
};

class RecordingConfirmation final : public app::Confirmation {
 public:
  void ask(QWidget* window, const Question& question, std::function<void(bool)> answer) override {
    asked.push_back(question);
    windows.emplace_back(window);
    pending_.push_back(std::move(answer));
  }
  void askAbout(const QString& volumeName, QWidget* window, const Question& question,
                std::function<void(bool)> answer) override {
    names.push_back(volumeName);
    ask(window, question, std::move(answer));
  }

  // Gives the oldest open question its answer.
  void answer(bool confirmed) {
    if (pending_.empty()) throw std::logic_error("no question is open");
    auto deliver = std::move(pending_.front());
    pending_.pop_front();
    if (deliver) deliver(confirmed);
  }
  [[nodiscard]] std::size_t openQuestions() const { return pending_.size(); }

  std::vector<Question> asked;
  // The volume each question asked with askAbout names, in order.
  std::vector<QString> names;
  std::vector<QPointer<QWidget>> windows;

 private:
  std::deque<std::function<void(bool)>> pending_;
};

class RecordingFolderPicker final : public app::FolderPicker {
 public:
  void pick(QWidget* window, const Request& request, std::function<void(std::optional<QString>)> chosen) override {
    requests.push_back(request);
    windows.emplace_back(window);
    pending_.push_back(std::move(chosen));
  }

  // Ends the oldest open pick with `folder` (none: cancelled).
  void choose(std::optional<QString> folder) {
    if (pending_.empty()) throw std::logic_error("no folder picker is open");
    auto deliver = std::move(pending_.front());
    pending_.pop_front();
    if (deliver) deliver(std::move(folder));
  }
  [[nodiscard]] std::size_t openPicks() const { return pending_.size(); }

  std::vector<Request> requests;
  std::vector<QPointer<QWidget>> windows;

 private:
  std::deque<std::function<void(std::optional<QString>)>> pending_;
};

}  // namespace tolvane::test
