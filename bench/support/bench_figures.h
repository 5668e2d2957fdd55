// Figures of the service beside a floor measured in the same run: medians of
// alternating rounds, their ratio and whether the goal is met, one line each.
// Also the run length switch: QUICK=1 in the environment asks for a short run.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::bench {

bool QuickRun();

// The three load averages of /proc/loadavg, as written there.
std::string LoadAverage();

// CPU time the whole host has spent running anything (user, nice, system, interrupts;
// not idle, I/O wait or steal) since boot, in milliseconds, summed over its CPUs;
// and the number of CPUs online.
double HostBusyMs();
unsigned HostCpus();

double Median(std::vector<double> values);

struct Comparison {
  std::string figure;             // what was measured, e.g. "round trip, 16 connections"
  std::string unit;               // e.g. "requests/s"
  std::vector<double> service;    // one value per round
  std::vector<double> floor;      // one value per round, alternating with service
  double goal_ratio;              // service/floor must be >= this (<= for costs); 0: none
  bool higher_is_better = true;
  std::string reference = "floor";  // what c.floor holds, as printed
};

// Runs `rounds` pairs of measurements, flipping which side goes first in every
// pair so that drift on a busy host weighs on both, and appends to c.service/c.floor.
void Alternate(std::size_t rounds, const std::function<double()>& service,
               const std::function<double()>& floor, Comparison& c);

// Prints "figure: service X unit, floor Y unit, ratio R (goal >= G) ok|MISSED"
// with X and Y the medians and R the median of the per-pair ratios, then every
// round; returns whether the goal is met.
bool Report(const Comparison& comparison);

// Prints a figure that has an absolute goal (value <= limit); returns whether met.
bool ReportLimit(std::string_view figure, std::string_view unit, double value, double limit);

}  // namespace orvane::bench
