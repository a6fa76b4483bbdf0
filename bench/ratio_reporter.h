#pragma once
// Keeps every benchmark's mean real time per iteration, measured in this run, and prints
// ratios between them (or a time) against their goals after the table. A benchmark
// that did not run, or failed, prints "not measured" rather than a ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() = default;
  // The pair that print_ratio(label, goal) compares, by function name.
  RatioReporter(std::string measured, std::string reference)
      : measured_(std::move(measured)), reference_(std::move(reference)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      seconds_[run.benchmark_name()] = seconds;
      seconds_[run.run_name.function_name] = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration of a benchmark, by its full or its function name; 0 when it
  // has not run.
  double seconds(const std::string& name) const {
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? 0.0 : found->second;
  }

  // "{label}: {ratio} (goal: at most {goal}) met|NOT MET".
  void print_ratio(const char* label, const std::string& measured, const std::string& reference,
                   double goal) const {
    const double ours = seconds(measured);
    const double theirs = seconds(reference);
    if (ours <= 0 || theirs <= 0) {
      std::printf("%s: not measured\n", label);
      return;
    }
    const double ratio = ours / theirs;
    std::printf("%s: %.3g (goal: at most %.2f) %s\n", label, ratio, goal, ratio <= goal ? "met" : "NOT MET");
  }
  void print_ratio(const char* label, double goal) const { print_ratio(label, measured_, reference_, goal); }

  // "{label}: {milliseconds} ms (goal: under {goal} ms) met|NOT MET".
  void print_time(const char* label, const std::string& measured, double goal_milliseconds) const {
    const double milliseconds = seconds(measured) * 1e3;
    if (milliseconds <= 0) {
      std::printf("%s: not measured\n", label);
      return;
    }
    std::printf("%s: %.1f ms (goal: under %.0f ms) %s\n", label, milliseconds, goal_milliseconds,
                milliseconds < goal_milliseconds ? "met" : "NOT MET");
  }

 private:
  std::string measured_, reference_;
  std::map<std::string, double> seconds_;
};
