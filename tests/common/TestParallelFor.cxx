#include "common/ParallelFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tessela
{

TEST(ParallelFor, RunsEveryItemExactlyOnce)
{
  // More threads than items, one thread, and an uneven split.
  for (const int threads : { 1, 2, 3, 8 })
  {
    for (const int count : { 0, 1, 2, 7, 1000 })
    {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " items");
      std::vector<std::atomic<int>> visits(static_cast<std::size_t>(count));
      ParallelFor(count, threads, [&](int item) { ++visits[static_cast<std::size_t>(item)]; });
      for (int item = 0; item < count; ++item)
      {
        EXPECT_EQ(visits[static_cast<std::size_t>(item)].load(), 1) << item;
      }
    }
  }
}

TEST(ParallelFor, UsesTheRequestedNumberOfThreadsAtMost)
{
  // Items wait until a second thread arrives, or give up after a while: with one thread no
  // second thread ever shows up, with two it does.
  for (const int threads : { 1, 2 })
  {
    SCOPED_TRACE(threads);
    std::atomic<int> running{ 0 };
    std::atomic<int> largest{ 0 };
    ParallelFor(8, threads,
      [&](int)
      {
        const int now = ++running;
        int seen = largest.load();
        while (now > seen && !largest.compare_exchange_weak(seen, now))
        {
        }
        for (int i = 0; i < 200 && largest.load() < threads; ++i)
        {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        --running;
      });
    EXPECT_LE(largest.load(), threads);
    if (threads == 1)
    {
      EXPECT_EQ(largest.load(), 1);
    }
  }
}

TEST(ParallelFor, ThreadCountSetting)
{
  const int hardware = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  SetNumberOfThreads(0);
  EXPECT_EQ(GetNumberOfThreads(), hardware);
  SetNumberOfThreads(3);
  EXPECT_EQ(GetNumberOfThreads(), 3);
  // A negative count restores the default, as 0 does.
  SetNumberOfThreads(-4);
  EXPECT_EQ(GetNumberOfThreads(), hardware);
}

}
