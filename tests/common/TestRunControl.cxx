#include "common/CMultiTimer.h"
#include "common/CProgressIndicator.h"
#include "common/ParallelFor.h"
#include "common/RunControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace tessela
{

namespace
{
// Every test starts and ends without a pending cancel, so that no other test is stopped.
class RunControlTest : public ::testing::Test
{
protected:
  void SetUp() override { ResetRunControl(); }
  void TearDown() override { ResetRunControl(); }
};

// An item of real work. Trivial items would let the other threads run through thousands of them
// while the failing thread is off its core between the failure and the stop (a busy machine
// takes a thread off for milliseconds); a millisecond an item keeps the count a matter of the
// loop's rule, not of the scheduler, unless a thread waits half a second for its core.
void TakeAWhile()
{
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
}

TEST_F(RunControlTest, EveryCheckpointThrowsOnceACancelIsRequestedAndNotBefore)
{
  std::ostringstream quiet;
  CProgressIndicator progress("Sweeps", 10, quiet);
  EXPECT_NO_THROW(ThrowIfCancelled());
  EXPECT_NO_THROW(ReportRunProgress("Stage", 0.5));
  EXPECT_NO_THROW(CMultiTimer::Instance().Start("RunControl stage"));
  EXPECT_NO_THROW(progress.Update(3));
  EXPECT_EQ(GetRunProgress().Stage, "Sweeps");
  EXPECT_DOUBLE_EQ(GetRunProgress().Fraction, 0.3);

  RequestCancel();
  EXPECT_TRUE(CancelRequested());
  EXPECT_THROW(ThrowIfCancelled(), CRunCancelled);
  EXPECT_THROW(ReportRunProgress("Stage", 0.5), CRunCancelled);
  EXPECT_THROW(CMultiTimer::Instance().Start("RunControl stage"), CRunCancelled);
  EXPECT_THROW(progress.Update(4), CRunCancelled);
  EXPECT_THROW(ParallelFor(4, 2, [](int) {}), CRunCancelled);

  ResetRunControl();
  EXPECT_FALSE(CancelRequested());
  EXPECT_TRUE(GetRunProgress().Stage.empty());
}

TEST_F(RunControlTest, ParallelForStopsHandingOutItemsAndRethrowsOnTheCaller)
{
  for (const int threads : { 1, 3 })
  {
    SCOPED_TRACE(threads);
    std::atomic<int> started{ 0 };
    EXPECT_THROW(ParallelFor(100000, threads,
                   [&](int item)
                   {
                     ++started;
                     if (item == 10)
                     {
                       throw std::range_error("item 10");
                     }
                     TakeAWhile();
                   }),
      std::range_error);
    // The items already handed out finish; no further item starts.
    EXPECT_LT(started.load(), 1000);
  }
  // A cancel in the middle of a loop stops it at the next item on every thread.
  std::atomic<int> started{ 0 };
  EXPECT_THROW(ParallelFor(100000, 3,
                 [&](int item)
                 {
                   ++started;
                   if (item == 50)
                   {
                     RequestCancel();
                   }
                   TakeAWhile();
                 }),
    CRunCancelled);
  EXPECT_LT(started.load(), 1000);
}

TEST_F(RunControlTest, RunObservedReturnsTheResultAndCancelsWhenTheObserverSaysSo)
{
  int observed = 0;
  EXPECT_TRUE(RunObserved([]() { return true; },
    [&]()
    {
      ++observed;
      return true;
    },
    0.01));
  EXPECT_GE(observed, 1);
  EXPECT_FALSE(RunObserved([]() { return false; }, []() { return true; }, 0.01));

  // The work runs until its checkpoint finds the cancel the observer asked for.
  EXPECT_THROW(RunObserved(
                 []()
                 {
                   for (;;)
                   {
                     ReportRunProgress("Forever", 0.0);
                   }
                   return true;
                 },
                 []() { return false; }, 0.01),
    CRunCancelled);

  // What the work throws reaches the caller.
  EXPECT_THROW(
    RunObserved([]() -> bool { throw std::invalid_argument("bad"); }, []() { return true; }, 0.01),
    std::invalid_argument);
}

}
