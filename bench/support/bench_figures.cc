// Formatting of benchmark figures, and the host readings some of them are made of;
// every line carries its own verdict so a run can be read without the README at hand.
#include "bench/support/bench_figures.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace orvane::bench {

bool QuickRun() {
  const char* quick = std::getenv("QUICK");
  return quick != nullptr && *quick != '\0' && std::strcmp(quick, "0") != 0;
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double HostBusyMs() {
  std::ifstream file("/proc/stat");
  std::string cpu;
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  file >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq;
  return (user + nice + system + irq + softirq) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

unsigned HostCpus() {
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  return cpus > 0 ? static_cast<unsigned>(cpus) : 1;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2;
}

void Alternate(std::size_t rounds, const std::function<double()>& service,
               const std::function<double()>& floor, Comparison& c) {
  for (std::size_t round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      c.floor.push_back(floor());
      c.service.push_back(service());
    } else {
      c.service.push_back(service());
      c.floor.push_back(floor());
    }
  }
}

bool Report(const Comparison& c) {
  const double service = Median(c.service);
  const double floor = Median(c.floor);
  // The verdict takes the median of the ratios within each pair: a busy host slows
  // both sides of a pair alike, while it may slow whole pairs apart from others.
  std::vector<double> pair_ratios;
  for (std::size_t i = 0; i < c.service.size() && i < c.floor.size(); ++i) {
    if (c.floor[i] > 0) pair_ratios.push_back(c.service[i] / c.floor[i]);
  }
  const double ratio = Median(pair_ratios);
  const bool met = c.goal_ratio <= 0 ||
                   (c.higher_is_better ? ratio >= c.goal_ratio : ratio <= c.goal_ratio);
  std::printf("%-34s service %10.1f %s   %s %10.1f %s   ratio %5.2f", c.figure.c_str(), service,
              c.unit.c_str(), c.reference.c_str(), floor, c.unit.c_str(), ratio);
  if (c.goal_ratio > 0) {
    std::printf(" (goal %s %.2f) %s", c.higher_is_better ? ">=" : "<=", c.goal_ratio,
                met ? "ok" : "MISSED");
  }
  std::printf("\n");
  std::printf("%-34s   (ratio of medians %.2f) rounds: service", "", floor > 0 ? service / floor : 0);
  for (double v : c.service) std::printf(" %.1f", v);
  std::printf(" | %s", c.reference.c_str());
  for (double v : c.floor) std::printf(" %.1f", v);
  std::printf("\n");
  std::fflush(stdout);
  return met;
}

bool ReportLimit(std::string_view figure, std::string_view unit, double value, double limit) {
  const bool met = value <= limit;
  std::printf("%-34.*s %.1f %.*s (goal <= %.1f) %s\n", static_cast<int>(figure.size()),
              figure.data(), value, static_cast<int>(unit.size()), unit.data(), limit,
              met ? "ok" : "MISSED");
  std::fflush(stdout);
  return met;
}

}  // namespace orvane::bench
