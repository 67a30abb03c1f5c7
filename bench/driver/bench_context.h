#pragma once

#include "bench/driver/activated_service.h"
#include "bench/driver/bench_settings.h"
#include "bench/support/report_table.h"

namespace bench {

// What every measurement works with: the settings, the helper and the
// socket-activated floors behind their activators, and the report.
struct BenchContext {
  const BenchSettings& settings;
  ActivatedService& helper;
  ActivatedService& admittingFloor;
  ActivatedService& applyingFloor;
  ActivatedService& bareFloorServer;
  ReportTable& table;
};

// The measurements, in the order of the report. Each adds its rows.
void measureWarmRoundTrip(BenchContext& context);
void measureColdStart(BenchContext& context);
void measureColdApply(BenchContext& context);
void measureAuthorizedCall(BenchContext& context);
void measureOverrideWrites(BenchContext& context);
void measureExecutableHashing(BenchContext& context);
void measureRequestMemory(BenchContext& context);
void measureConcurrentThroughput(BenchContext& context);

}  // namespace bench
