#pragma once

#include <list>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::bench {

// The timed runs of one contender in one measurement (the warm-up run is not kept).
struct Series {
  std::string contender;
  std::vector<double> seconds;
  // Processor time of each timed run (the process and its children), where it was measured: less
  // disturbed by other work on a shared machine than the wall time.
  std::vector<double> cpuSeconds;
  // Peak resident memory over the runs (kB): the contender's process, and for our workers the
  // largest rclone child apart.
  long peakSelfKb = 0;
  long peakChildKb = 0;

  [[nodiscard]] double median() const;
  [[nodiscard]] double cpuMedian() const;
};

// One line of the table: ours against one baseline, with the goal when there is one.
struct Comparison {
  std::string measure;  // "1 first save", ...
  std::string dataSet;  // "small", "large", "200 volumes"
  const Series* ours = nullptr;
  const Series* baseline = nullptr;
  std::optional<double> goalRatio;
  // A bound on our own median as well (the start-up rows: under 10 ms).
  std::optional<double> goalSeconds;

  [[nodiscard]] double ratio() const { return ours->median() / baseline->median(); }
  // Of the processor times; 0 when either side has none.
  [[nodiscard]] double cpuRatio() const {
    return ours->cpuMedian() > 0 && baseline->cpuMedian() > 0 ? ours->cpuMedian() / baseline->cpuMedian() : 0;
  }
  [[nodiscard]] bool hasGoal() const { return goalRatio || goalSeconds; }
  [[nodiscard]] bool met() const {
    return (!goalRatio || ratio() <= *goalRatio) && (!goalSeconds || ours->median() < *goalSeconds);
  }
};

struct MemoryCheck {
  std::string measure;
  std::string dataSet;
  long peakSelfKb = 0;
  long peakRcloneKb = 0;
  std::optional<long> limitKb;
  [[nodiscard]] bool met() const { return !limitKb || peakSelfKb <= *limitKb; }
};

struct Report {
  // Owns what the comparisons point at (a list: addresses stay put).
  std::list<Series> series;
  std::vector<Comparison> comparisons;
  std::vector<MemoryCheck> memory;
  std::vector<std::string> notes;
  // What the run's rclone transfers between two local folders were given for the processors the
  // run had, and what rclone uses by default (the baselines "with its defaults").
  long processors = 0;
  long localTransfers = 0;
  long localCheckers = 0;
};

// The table on standard output; misses marked "MISS".
void printReport(const Report& report);
// The same as JSON, for comparing two runs.
void writeJson(const Report& report, const std::string& file, const std::string& environmentNote, int runs);

}  // namespace tolvane::bench
