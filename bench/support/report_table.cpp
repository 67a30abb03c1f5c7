/*
 * Lays out report rows as a Markdown table with aligned columns, and formats the numbers that go
 * into its cells. Printing takes two passes: the first turns each row into cells and finds the
 * widest one per column, the second pads to those widths.
 */
#include "bench/support/report_table.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace bench {
namespace {

constexpr std::size_t kColumns = 5;
using Cells = std::array<std::string, kColumns>;

std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

Cells cellsOf(const ReportRow& row) {
  std::string ratio = row.ratio ? formatted("%.2fx", *row.ratio) : "";
  std::string goal = row.goal;
  // A goal without a verdict is shown as it stands; a verdict is appended to the goal's text.
  if (row.goalMet) goal += *row.goalMet ? " (met)" : " (missed)";
  return {row.figure, row.helper, row.floor, ratio, goal};
}

void printLine(std::ostream& out, const Cells& cells, const std::array<std::size_t, kColumns>& widths) {
  out << '|';
  for (std::size_t column = 0; column < kColumns; ++column) {
    // The subtraction is unsigned, so no cell may be longer than its column's width; print ensures
    // this by measuring every line first.
    out << ' ' << cells[column] << std::string(widths[column] - cells[column].size(), ' ') << " |";
  }
  out << '\n';
}

}  // namespace

void ReportTable::print(std::ostream& out) const {
  const Cells header = {"figure", "helper", "floor", "ratio", "goal"};
  std::vector<Cells> lines = {header};
  for (const ReportRow& row : rows_) lines.push_back(cellsOf(row));
  std::array<std::size_t, kColumns> widths{};
  for (const Cells& cells : lines) {
    for (std::size_t column = 0; column < kColumns; ++column) {
      widths[column] = std::max(widths[column], cells[column].size());
    }
  }
  printLine(out, header, widths);
  Cells rule;
  // The header words make each column at least 4 wide, so the Markdown separator never has an
  // empty cell.
  for (std::size_t column = 0; column < kColumns; ++column) rule[column] = std::string(widths[column], '-');
  printLine(out, rule, widths);
  for (std::size_t index = 1; index < lines.size(); ++index) printLine(out, lines[index], widths);
}

std::string formatMicroseconds(double microseconds) {
  // The unit is chosen before rounding: 1234 gives "1.23 ms", while 999.96 gives "1000.0 us".
  if (microseconds >= 1000) return formatted("%.2f ms", microseconds / 1000);
  return formatted("%.1f us", microseconds);
}

std::string formatMebibytesPerSecond(double value) { return formatted("%.0f MiB/s", value); }

// Takes KiB but shows MiB: 1536 becomes "1.5 MiB".
std::string formatKibibytes(long kibibytes) { return formatted("%.1f MiB", static_cast<double>(kibibytes) / 1024); }

std::string formatRate(double perSecond) { return formatted("%.0f calls/s", perSecond); }

}  // namespace bench
