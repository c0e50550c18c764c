#include "common/CThreadTeam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tessela
{

TEST(CThreadTeam, EveryMemberWorksOnceInEveryPhaseAndPhasesDoNotOverlap)
{
  for (const int threads : { 1, 2, 3 })
  {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    CThreadTeam team(threads);
    ASSERT_EQ(team.Size(), threads);
    // Each phase adds one to every member's counter and checks that the previous phase left
    // every counter at the same value: a member that ran twice, or one still running the last
    // phase, shows up as an uneven count.
    std::vector<std::atomic<int>> counts(static_cast<std::size_t>(threads));
    std::atomic<int> faults{ 0 };
    std::vector<std::thread::id> memberThreads(static_cast<std::size_t>(threads));
    constexpr int Phases = 2000;
    for (int phase = 0; phase < Phases; ++phase)
    {
      team.Run(
        [&](int member)
        {
          for (const auto& count : counts)
          {
            const int seen = count.load();
            if (seen != phase && seen != phase + 1)
            {
              ++faults;
            }
          }
          ++counts[static_cast<std::size_t>(member)];
          memberThreads[static_cast<std::size_t>(member)] = std::this_thread::get_id();
        });
      for (const auto& count : counts)
      {
        ASSERT_EQ(count.load(), phase + 1) << "phase " << phase;
      }
    }
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(memberThreads[0], std::this_thread::get_id()) << "member 0 is the caller";
    for (int member = 1; member < threads; ++member)
    {
      EXPECT_NE(memberThreads[static_cast<std::size_t>(member)], std::this_thread::get_id());
    }
  }
}

TEST(CThreadTeam, SplitsCostsIntoContiguousRunsOfNearlyEqualCost)
{
  struct Case
  {
    std::vector<long long> Costs;
    int Members;
    std::vector<int> Starts;
  };
  const Case cases[] = {
    { { 1, 1, 1, 1 }, 2, { 0, 2, 4 } },
    { { 1, 1, 1, 1, 1 }, 2, { 0, 3, 5 } },    // a tie keeps the middle item in the earlier run
    { { 9, 1, 1, 1 }, 2, { 0, 1, 4 } },       // a heavy first item runs alone
    { { 1, 1, 1, 9 }, 2, { 0, 3, 4 } },       // and a heavy last one
    { { 0, 0, 5, 5, 0, 0 }, 2, { 0, 3, 6 } }, // empty items at the ends
    { { 3, 3, 3 }, 3, { 0, 1, 2, 3 } },
    { { 1, 1 }, 3, { 0, 1, 2, 2 } }, // more members than items: empty runs at the end
    { {}, 2, { 0, 0, 0 } },
    { { 0, 0, 0 }, 2, { 0, 0, 3 } }, // nothing to share
    { { 4, 4, 4, 4 }, 1, { 0, 4 } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(::testing::PrintToString(c.Costs) + " among " + std::to_string(c.Members));
    EXPECT_EQ(CThreadTeam::Split(c.Costs, c.Members), c.Starts);
  }
}

}
