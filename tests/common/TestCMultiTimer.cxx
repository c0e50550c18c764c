#include "common/CMultiTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace tessela
{

class CMultiTimerTest : public ::testing::Test
{
protected:
  void SetUp() override { CMultiTimer::Instance().Reset(); }
  void TearDown() override { CMultiTimer::Instance().Reset(); }
};

TEST_F(CMultiTimerTest, RecordsOneMeasurementPerStop)
{
  CMultiTimer& timer = CMultiTimer::Instance();
  timer.Start("Marching cubes", 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  timer.Stop("Marching cubes");
  CMultiTimer::Record record;
  ASSERT_TRUE(timer.GetRecord("Marching cubes", record));
  EXPECT_EQ(record.Level, 2);
  EXPECT_EQ(record.Measurements, 1);
  // The sleep bounds the duration from below; the stop time is the start plus the duration.
  EXPECT_GE(record.Duration, 0.004);
  EXPECT_DOUBLE_EQ(record.StopTime - record.StartTime, record.Duration);
  EXPECT_DOUBLE_EQ(record.RecentDurations[0], record.Duration);
  EXPECT_EQ(record.RingPosition, 1);
}

TEST_F(CMultiTimerTest, RestartReplacesTheStartTime)
{
  CMultiTimer& timer = CMultiTimer::Instance();
  timer.Start("step");
  CMultiTimer::Record first;
  ASSERT_TRUE(timer.GetRecord("step", first));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  timer.Start("step");
  CMultiTimer::Record second;
  ASSERT_TRUE(timer.GetRecord("step", second));
  EXPECT_GT(second.StartTime, first.StartTime);
  EXPECT_EQ(second.Measurements, 0);
  EXPECT_EQ(timer.GetNumberOfTimers(), 1);
}

TEST_F(CMultiTimerTest, RingWrapsAfterThirtyMeasurements)
{
  CMultiTimer& timer = CMultiTimer::Instance();
  for (int i = 0; i < 30; ++i)
  {
    timer.Start("loop");
    timer.Stop("loop");
  }
  CMultiTimer::Record full;
  ASSERT_TRUE(timer.GetRecord("loop", full));
  EXPECT_EQ(full.RingPosition, 0);
  const double firstEntry = full.RecentDurations[0];

  // The 31st measurement overwrites the first entry and only it.
  timer.Start("loop");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  timer.Stop("loop");
  CMultiTimer::Record wrapped;
  ASSERT_TRUE(timer.GetRecord("loop", wrapped));
  EXPECT_EQ(wrapped.Measurements, 31);
  EXPECT_EQ(wrapped.RingPosition, 1);
  EXPECT_NE(wrapped.RecentDurations[0], firstEntry);
  EXPECT_DOUBLE_EQ(wrapped.RecentDurations[0], wrapped.Duration);
  EXPECT_EQ(wrapped.RecentDurations[1], full.RecentDurations[1]);
}

TEST_F(CMultiTimerTest, IgnoresTheHundredthNameAndUnknownStops)
{
  CMultiTimer& timer = CMultiTimer::Instance();
  for (int i = 0; i < 99; ++i)
  {
    timer.Start("timer " + std::to_string(i));
  }
  EXPECT_EQ(timer.GetNumberOfTimers(), 99);
  timer.Start("one too many");
  EXPECT_EQ(timer.GetNumberOfTimers(), 99);
  CMultiTimer::Record record;
  EXPECT_FALSE(timer.GetRecord("one too many", record));

  timer.Stop("never started");
  EXPECT_FALSE(timer.GetRecord("never started", record));
  // A known timer still works when the table is full.
  timer.Stop("timer 98");
  ASSERT_TRUE(timer.GetRecord("timer 98", record));
  EXPECT_EQ(record.Measurements, 1);
}

TEST_F(CMultiTimerTest, CountsEveryStopFromConcurrentThreads)
{
  CMultiTimer& timer = CMultiTimer::Instance();
  constexpr int threads = 4;
  constexpr int rounds = 500;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
  {
    workers.emplace_back(
      [&timer, t]()
      {
        const std::string name = "worker " + std::to_string(t);
        for (int i = 0; i < rounds; ++i)
        {
          timer.Start(name);
          timer.Stop(name);
        }
      });
  }
  for (std::thread& worker : workers)
  {
    worker.join();
  }
  for (int t = 0; t < threads; ++t)
  {
    CMultiTimer::Record record;
    ASSERT_TRUE(timer.GetRecord("worker " + std::to_string(t), record));
    EXPECT_EQ(record.Measurements, rounds);
  }
}

TEST_F(CMultiTimerTest, TotalsEveryMeasurementAndListsTimersInStartOrder)
{
  // The total sums all measurements, also those the ring of thirty has dropped.
  CMultiTimer& timer = CMultiTimer::Instance();
  double sum = 0.0;
  for (int i = 0; i < 35; ++i)
  {
    timer.Start("sweep");
    timer.Stop("sweep");
    CMultiTimer::Record record;
    ASSERT_TRUE(timer.GetRecord("sweep", record));
    sum += record.Duration;
  }
  timer.Start("later");
  timer.Stop("later");
  timer.Start("never stopped");

  const std::vector<CMultiTimer::Record> records = timer.GetRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Name, "sweep");
  EXPECT_EQ(records[1].Name, "later");
  EXPECT_EQ(records[2].Name, "never stopped");
  EXPECT_EQ(records[0].Measurements, 35);
  EXPECT_DOUBLE_EQ(records[0].TotalDuration, sum);
  EXPECT_EQ(records[2].Measurements, 0);
  EXPECT_EQ(records[2].TotalDuration, 0.0);
}

TEST_F(CMultiTimerTest, AddedMeasurementsCountLikeTimedOnes)
{
  // Work timed on several threads is added afterwards: a new name takes the given level and a
  // place in the listing, a known one adds to its total, and a running timer keeps its start.
  CMultiTimer& timer = CMultiTimer::Instance();
  timer.Start("Remesh");
  timer.Add("CollapseShortEdges", 0.25, 1);
  timer.Add("CollapseShortEdges", 0.5);
  timer.Stop("Remesh");
  CMultiTimer::Record record;
  ASSERT_TRUE(timer.GetRecord("CollapseShortEdges", record));
  EXPECT_EQ(record.Level, 1);
  EXPECT_EQ(record.Measurements, 2);
  EXPECT_DOUBLE_EQ(record.TotalDuration, 0.75);
  EXPECT_DOUBLE_EQ(record.Duration, 0.5);
  EXPECT_DOUBLE_EQ(record.StopTime - record.StartTime, 0.5);
  EXPECT_DOUBLE_EQ(record.RecentDurations[1], 0.5);
  CMultiTimer::Record remesh;
  ASSERT_TRUE(timer.GetRecord("Remesh", remesh));
  EXPECT_EQ(remesh.Measurements, 1);
  EXPECT_LT(remesh.Duration, 0.25) << "adding to another timer leaves this one's start alone";
  const std::vector<CMultiTimer::Record> records = timer.GetRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].Name, "CollapseShortEdges");
}

// A stage's CPU time is what tells a stage held on one core from one on every core, so it must
// follow the work done, not the wall clock: a sleep costs none, two threads of work cost about
// twice one thread's wall time, and a measurement added from elsewhere has no known CPU time.
TEST_F(CMultiTimerTest, RecordsTheProcessCpuTimeOfEachMeasurement)
{
  CMultiTimer& timer = CMultiTimer::Instance();
  timer.Start("sleeping");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  timer.Stop("sleeping");
  CMultiTimer::Record sleeping;
  ASSERT_TRUE(timer.GetRecord("sleeping", sleeping));
  EXPECT_GE(sleeping.TotalCpuDuration, 0.0);
  EXPECT_LT(sleeping.TotalCpuDuration, 0.5 * sleeping.TotalDuration);

  // Each thread spins until it has itself used 0.2 s of CPU.
  auto spin = []()
  {
    const auto threadCpu = []()
    {
      timespec now{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
    };
    const double start = threadCpu();
    volatile double sink = 0.0;
    while (threadCpu() - start < 0.2)
    {
      sink = sink + 1.0;
    }
  };
  timer.Start("working");
  std::thread other(spin);
  spin();
  other.join();
  timer.Stop("working");
  CMultiTimer::Record working;
  ASSERT_TRUE(timer.GetRecord("working", working));
  EXPECT_GE(working.TotalCpuDuration, 0.4);
  EXPECT_LT(working.TotalCpuDuration, 0.4 + 2.0 * working.TotalDuration);

  timer.Add("working", 1.0);
  ASSERT_TRUE(timer.GetRecord("working", working));
  EXPECT_LT(working.TotalCpuDuration, 0.0);
}

}
