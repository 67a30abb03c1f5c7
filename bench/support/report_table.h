#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

// One figure of the report: the helper's value beside its floor's, measured
// in the same run, and the ratio with its goal when the figure has one.
struct ReportRow {
  std::string figure;
  std::string helper;
  std::string floor;
  std::optional<double> ratio;
  std::string goal;
  std::optional<bool> goalMet;
};

// The report: rows in the order added, printed as one Markdown table.
class ReportTable {
 public:
  void add(ReportRow row) { rows_.push_back(std::move(row)); }
  void print(std::ostream& out) const;

 private:
  std::vector<ReportRow> rows_;
};

// Readable values: "12.3 us", "4.56 ms", "789 MiB/s", "12.3 MiB", "45678 calls/s".
std::string formatMicroseconds(double microseconds);
std::string formatMebibytesPerSecond(double value);
std::string formatKibibytes(long kibibytes);
std::string formatRate(double perSecond);

}  // namespace bench
