#ifndef TESSELA_CTHREADTEAM_H
#define TESSELA_CTHREADTEAM_H

// CThreadTeam: a fixed group of threads for a loop of many short parallel phases, such as the
// sweeps of an iterative solver that must finish one half of the grid before the other starts.
//
// ParallelFor starts its threads afresh for every call. That costs tens of microseconds, and
// items handed out first come, first served land on a different core from one phase to the
// next, so the data they touch moves between the cores' caches. A team starts its workers once;
// every phase calls the same work on every member with the member's number, so a member can
// take the same share of the data each time and keep it in its own cache.
//
// Between phases the workers wait by spinning briefly and then yielding the processor, so that
// the next phase starts within microseconds; they are meant to live only as long as the loop
// that uses them. A team whose threads cannot be started runs with fewer members (at least the
// calling thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace tessela
{

class CThreadTeam
{
public:
  // A team of `threads` members (the calling thread included; at least 1).
  explicit CThreadTeam(int threads);
  ~CThreadTeam();

  CThreadTeam(const CThreadTeam&) = delete;
  CThreadTeam& operator=(const CThreadTeam&) = delete;

  // The number of members.
  int Size() const { return static_cast<int>(this->Workers.size()) + 1; }

  // Calls work(member) once for every member in [0, Size()), member 0 on the calling thread,
  // and returns when all are done. Not to be called from inside a phase.
  void Run(const std::function<void(int)>& work);

  // Shares items of the given costs out among members in contiguous runs of nearly equal total
  // cost, in order: member m takes the items [starts[m], starts[m + 1]) of the members + 1
  // starts returned. A run may be empty.
  static std::vector<int> Split(const std::vector<long long>& costs, int members);

private:
  void Work(int member);

  std::vector<std::thread> Workers;
  const std::function<void(int)>* Phase = nullptr;
  // Raised by one for each phase; the workers start a phase when they see it change.
  std::atomic<std::uint64_t> Generation{ 0 };
  // Workers that have finished the current phase.
  std::atomic<int> Finished{ 0 };
  std::atomic<bool> Stopping{ false };
};

}

#endif
