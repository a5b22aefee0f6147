#include "Results.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace tolvane::bench {

double Series::median() const {
  if (seconds.empty()) return 0;
  auto sorted = seconds;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t middle = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

namespace {

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string seconds(double value) {
  return value < 1 ? format("%.1f ms", value * 1000) : format("%.3f s", value);
}

std::string megabytes(long kb) { return format("%.1f MB", static_cast<double>(kb) * 1024 / 1e6); }

void printRow(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    std::string cell = cells[i];
    cell.resize(std::max(widths[i], cell.size()), ' ');
    line += (i == 0 ? "" : "  ") + cell;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::cout << line << "\n";
}

void printTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) printRow(row, widths);
}

}  // namespace

void printReport(const Report& report) {
  std::vector<std::vector<std::string>> rows{
      {"MEASURE", "DATA", "TOLVANE", "BASELINE", "BASELINE MEDIAN", "RATIO", "GOAL", "RESULT"}};
  for (const auto& c : report.comparisons) {
    rows.push_back({c.measure, c.dataSet, seconds(c.ours->median()), c.baseline->contender,
                    seconds(c.baseline->median()), format("%.2f", c.ratio()),
                    c.goalRatio ? format("<= %.2f", *c.goalRatio) : "-",
                    !c.goalRatio ? "" : (c.met() ? "ok" : "MISS")});
  }
  std::cout << "\nTimes are medians of the timed runs; RATIO = TOLVANE / BASELINE.\n\n";
  printTable(rows);

  std::vector<std::vector<std::string>> memoryRows{{"PEAK MEMORY", "DATA", "TOLVANE PROCESS", "RCLONE", "LIMIT", "RESULT"}};
  for (const auto& m : report.memory) {
    memoryRows.push_back({m.measure, m.dataSet, megabytes(m.peakSelfKb), m.peakRcloneKb ? megabytes(m.peakRcloneKb) : "-",
                          m.limitKb ? megabytes(*m.limitKb) : "-", !m.limitKb ? "" : (m.met() ? "ok" : "MISS")});
  }
  std::cout << "\n";
  printTable(memoryRows);

  int misses = 0;
  for (const auto& c : report.comparisons) misses += c.met() ? 0 : 1;
  for (const auto& m : report.memory) misses += m.met() ? 0 : 1;
  for (const auto& note : report.notes) std::cout << "\nnote: " << note;
  std::cout << "\n\n" << (misses == 0 ? "All goals met." : std::to_string(misses) + " goal(s) MISSED.") << "\n";
}

void writeJson(const Report& report, const std::string& file, const std::string& environmentNote, int runs) {
  nlohmann::json document;
  document["timestamp"] = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
  document["environment"] = environmentNote;
  document["timedRuns"] = runs;
  auto& comparisons = document["comparisons"] = nlohmann::json::array();
  for (const auto& c : report.comparisons) {
    nlohmann::json row{{"measure", c.measure},
                       {"dataSet", c.dataSet},
                       {"tolvane", {{"contender", c.ours->contender}, {"seconds", c.ours->seconds}, {"median", c.ours->median()}}},
                       {"baseline", {{"contender", c.baseline->contender}, {"seconds", c.baseline->seconds},
                                     {"median", c.baseline->median()}}},
                       {"ratio", c.ratio()},
                       {"met", c.met()}};
    row["goal"] = c.goalRatio ? nlohmann::json(*c.goalRatio) : nlohmann::json();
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
  std::ofstream out(file);
  if (!out) throw std::runtime_error("cannot write " + file);
  out << document.dump(2) << "\n";
}

}  // namespace tolvane::bench
