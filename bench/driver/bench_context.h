#pragma once

#include "bench/driver/activated_service.h"
#include "bench/driver/bench_settings.h"
#include "bench/support/report_table.h"

namespace bench {

// What every measurement works with: the settings, the helper and the
// minimal server behind their socket activators, and the report.
struct BenchContext {
  const BenchSettings& settings;
  ActivatedService& helper;
  ActivatedService& floorServer;
  ReportTable& table;
};

// The measurements, in the order of the report. Each adds its rows.
void measureWarmRoundTrip(BenchContext& context);
void measureColdStart(BenchContext& context);
void measureAuthorizedCall(BenchContext& context);
void measureOverrideWrites(BenchContext& context);
void measureExecutableHashing(BenchContext& context);
void measureRequestMemory(BenchContext& context);
void measureConcurrentThroughput(BenchContext& context);

}  // namespace bench
