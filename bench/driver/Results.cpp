/*
 * Turns a finished Report into tables on standard output and into a JSON file. Both outputs read
 * the same comparisons, whose medians, ratios and verdicts are worked out from the raw series at
 * each call, so the Series they point at must still be alive. The tables show rounded text, while
 * the JSON keeps the single timings as well.
 */
#include "Results.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace tolvane::bench {

namespace {

// Takes a copy, so sorting leaves the series in the order it was measured. 3, 1, 2 gives 2; 4, 1,
// 3, 2 gives 2.5, the mean of the middle two; no values give 0.
double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

double Series::median() const { return medianOf(seconds); }
// With no processor times this is 0, which Comparison::cpuRatio takes as not measured.
double Series::cpuMedian() const { return medianOf(cpuSeconds); }

namespace {

// The pattern must hold exactly one conversion for a double; text beyond 63 characters is cut.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// 0.0123 becomes "12.3 ms" and 1.5 becomes "1.500 s".
std::string seconds(double value) {
  return value < 1 ? format("%.1f ms", value * 1000) : format("%.3f s", value);
}

// Converts units of 1024 bytes to decimal megabytes: the 39062 kB limit comes out as "40.0 MB".
std::string megabytes(long kb) { return format("%.1f MB", static_cast<double>(kb) * 1024 / 1e6); }

void printRow(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::string cell = cells[i];
    // Pads only: the max keeps resize from cutting a cell wider than its column. `widths` must
    // have an entry for each cell.
    cell.resize(std::max(widths[i], cell.size()), ' ');
    line += (i == 0 ? "" : "  ") + cell;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::cout << line << "\n";
}

// Goes through the rows twice, because a column's width is known only once its longest cell has
// been seen. Rows may differ in length.
void printTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) printRow(row, widths);
}

// The signs match Comparison::met: the ratio may equal its goal, the time must stay below its own.
// Goals of 2.0 and 0.010 s give "<= 2.00, < 10 ms".
std::string goalText(const Comparison& c) {
  std::string text = c.goalRatio ? format("<= %.2f", *c.goalRatio) : "";
  if (c.goalSeconds) text += (text.empty() ? "" : ", ") + format("< %.0f ms", *c.goalSeconds * 1000);
  return text.empty() ? "-" : text;
}

}  // namespace

void printReport(const Report& report) {
  std::vector<std::vector<std::string>> rows{
      {"MEASURE", "DATA", "TOLVANE", "BASELINE", "BASELINE MEDIAN", "RATIO", "CPU RATIO", "GOAL", "RESULT"}};
  // `ours` and `baseline` are dereferenced unchecked, so both must be set. A row without a goal
  // gets an empty result, since met() is true for it and "ok" would claim a test that was not
  // made.
  for (const auto& c : report.comparisons) {
    rows.push_back({c.measure, c.dataSet, seconds(c.ours->median()), c.baseline->contender,
                    seconds(c.baseline->median()), format("%.2f", c.ratio()),
                    c.cpuRatio() > 0 ? format("%.2f", c.cpuRatio()) : "-", goalText(c),
                    !c.hasGoal() ? "" : (c.met() ? "ok" : "MISS")});
  }
  std::cout << "\nTimes are medians of the timed runs; RATIO = TOLVANE / BASELINE; CPU RATIO the same for\n"
               "the processor time of the processes (their children included).\n\n";
  printTable(rows);

  std::vector<std::vector<std::string>> memoryRows{{"PEAK MEMORY", "DATA", "TOLVANE PROCESS", "RCLONE", "LIMIT", "RESULT"}};
  // A peak of 0 for rclone means no figure and prints as "-".
  for (const auto& m : report.memory) {
    memoryRows.push_back({m.measure, m.dataSet, megabytes(m.peakSelfKb), m.peakRcloneKb ? megabytes(m.peakRcloneKb) : "-",
                          m.limitKb ? megabytes(*m.limitKb) : "-", !m.limitKb ? "" : (m.met() ? "ok" : "MISS")});
  }
  std::cout << "\n";
  printTable(memoryRows);

  int misses = 0;
  // Rows without a goal or limit count as met, so they add nothing to the misses.
  for (const auto& c : report.comparisons) misses += c.met() ? 0 : 1;
  for (const auto& m : report.memory) misses += m.met() ? 0 : 1;
  std::cout << "\n" << report.processors << " processors: rclone between two local folders with --transfers "
            << report.localTransfers << " --checkers " << report.localCheckers
            << " (rclone's defaults, the first save's baseline: --transfers 4 --checkers 8)\n";
  for (const auto& note : report.notes) std::cout << "\nnote: " << note;
  std::cout << "\n\n" << (misses == 0 ? "All goals met." : std::to_string(misses) + " goal(s) MISSED.") << "\n";
}

void writeJson(const Report& report, const std::string& file, const std::string& environmentNote, int runs) {
  nlohmann::json document;
  document["timestamp"] = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
  document["environment"] = environmentNote;
  document["timedRuns"] = runs;
  document["processors"] = report.processors;
  document["rcloneLocal"] = {{"transfers", report.localTransfers}, {"checkers", report.localCheckers}};
  document["rcloneDefaults"] = {{"transfers", 4}, {"checkers", 8}};
  // Set to an array at once, so a report without comparisons writes [] and not null. The reference
  // points into the document, and rows pushed through it land there.
  auto& comparisons = document["comparisons"] = nlohmann::json::array();
  for (const auto& c : report.comparisons) {
    nlohmann::json row{{"measure", c.measure},
                       {"dataSet", c.dataSet},
                       {"tolvane", {{"contender", c.ours->contender}, {"seconds", c.ours->seconds}, {"median", c.ours->median()},
                                    {"cpuSeconds", c.ours->cpuSeconds}}},
                       {"baseline", {{"contender", c.baseline->contender}, {"seconds", c.baseline->seconds},
                                     {"median", c.baseline->median()}, {"cpuSeconds", c.baseline->cpuSeconds}}},
                       {"ratio", c.ratio()},
                       {"cpuRatio", c.cpuRatio()},
                       {"met", c.met()}};
    // A missing ratio goal is written as null, whereas goalSeconds is left out altogether; a
    // reader of the file must handle both.
    row["goal"] = c.goalRatio ? nlohmann::json(*c.goalRatio) : nlohmann::json();
    if (c.goalSeconds) row["goalSeconds"] = *c.goalSeconds;
    comparisons.push_back(row);
  }
  auto& memory = document["memory"] = nlohmann::json::array();
  for (const auto& m : report.memory) {
    nlohmann::json row{{"measure", m.measure}, {"dataSet", m.dataSet}, {"peakSelfKb", m.peakSelfKb},
                       {"peakRcloneKb", m.peakRcloneKb}, {"met", m.met()}};
    row["limitKb"] = m.limitKb ? nlohmann::json(*m.limitKb) : nlohmann::json();
    memory.push_back(row);
  }
  document["notes"] = report.notes;
  // Opened only after the document is complete; an existing file is replaced. The folder must
  // already exist, or the open fails and this throws.
  std::ofstream out(file);
  if (!out) throw std::runtime_error("cannot write " + file);
  out << document.dump(2) << "\n";
}

}  // namespace tolvane::bench
