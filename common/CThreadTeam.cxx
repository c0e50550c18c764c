#include "common/CThreadTeam.h"

#include <system_error>

namespace tessela
{

namespace
{
// Checks of a flag before a waiting thread starts yielding: a phase of the solvers that use the
// team is far longer than this, so a worker is nearly always ready in time.
constexpr int SpinsBeforeYield = 4096;

template <typename Ready>
void WaitUntil(Ready ready)
{
  for (int spin = 0; !ready(); ++spin)
  {
    if (spin >= SpinsBeforeYield)
    {
      std::this_thread::yield();
    }
  }
}
} // namespace

CThreadTeam::CThreadTeam(int threads)
{
  for (int member = 1; member < threads; ++member)
  {
    try
    {
      this->Workers.emplace_back(&CThreadTeam::Work, this, member);
    }
    catch (const std::system_error&)
    {
      // No more threads to be had: the team works with those it has.
      break;
    }
  }
}

CThreadTeam::~CThreadTeam()
{
  this->Stopping.store(true, std::memory_order_release);
  this->Generation.fetch_add(1, std::memory_order_acq_rel);
  for (std::thread& worker : this->Workers)
  {
    worker.join();
  }
}

void CThreadTeam::Run(const std::function<void(int)>& work)
{
  if (this->Workers.empty())
  {
    work(0);
    return;
  }
  this->Phase = &work;
  this->Finished.store(0, std::memory_order_relaxed);
  // The release publishes the phase's work (and everything the caller wrote before) to the
  // workers, which acquire the new generation.
  this->Generation.fetch_add(1, std::memory_order_acq_rel);
  work(0);
  const int workers = static_cast<int>(this->Workers.size());
  WaitUntil([this, workers] { return this->Finished.load(std::memory_order_acquire) == workers; });
  this->Phase = nullptr;
}

void CThreadTeam::Work(int member)
{
  std::uint64_t seen = 0;
  while (true)
  {
    WaitUntil([this, seen] { return this->Generation.load(std::memory_order_acquire) != seen; });
    seen = this->Generation.load(std::memory_order_acquire);
    if (this->Stopping.load(std::memory_order_acquire))
    {
      return;
    }
    (*this->Phase)(member);
    this->Finished.fetch_add(1, std::memory_order_acq_rel);
  }
}

std::vector<int> CThreadTeam::Split(const std::vector<long long>& costs, int members)
{
  const int count = static_cast<int>(costs.size());
  long long total = 0;
  for (long long cost : costs)
  {
    total += cost;
  }
  std::vector<int> starts(1, 0);
  long long before = 0;
  for (int item = 0; item < count && static_cast<int>(starts.size()) < members; ++item)
  {
    // A run ends once the items before it hold its members' share of the cost, or, when the
    // item in hand would take it further past that share than stopping short leaves it.
    const long long share = total * static_cast<long long>(starts.size());
    const long long reached = before * members;
    if (reached >= share || (reached + costs[item] * members - share > share - reached))
    {
      starts.push_back(item);
    }
    before += costs[item];
  }
  while (static_cast<int>(starts.size()) < members)
  {
    starts.push_back(count);
  }
  starts.push_back(count);
  return starts;
}

}
