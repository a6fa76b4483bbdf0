#pragma once
// Prints the ratio of two benchmarks' mean real times, measured in the same run,
// against a goal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::string measured, std::string reference) : measured_(measured), reference_(reference) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_name.function_name == measured_) measured_ns_ = run.GetAdjustedRealTime();
      if (run.run_name.function_name == reference_) reference_ns_ = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // "{label}: {ratio} (goal: at most {goal}) met|NOT MET", once both have run.
  void print_ratio(const char* label, double goal) const {
    if (measured_ns_ <= 0 || reference_ns_ <= 0) return;
    const double ratio = measured_ns_ / reference_ns_;
    std::printf("%s: %.2f (goal: at most %.2f) %s\n", label, ratio, goal, ratio <= goal ? "met" : "NOT MET");
  }

 private:
  std::string measured_, reference_;
  double measured_ns_ = 0, reference_ns_ = 0;
};
