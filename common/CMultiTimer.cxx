/*
 * Keeps named timings in a fixed array of slots that fills from the front, so slot order is the
 * order in which names were first seen. Start stamps wall and CPU time into a slot, Stop turns the
 * stamps into a measurement, and Add feeds in a duration timed elsewhere; both go through Measure.
 * Readers get copies built by MakeRecord. The private helpers do not lock: the public methods hold
 * the non-recursive mutex while calling them, so a helper must not call a public method.
 */
#include "common/CMultiTimer.h"

#include "common/RunControl.h"

#include <chrono>
#include <ctime>

namespace tessela
{

CMultiTimer::CMultiTimer() = default;

CMultiTimer& CMultiTimer::Instance()
{
  // A function-local static is created once, thread-safely, and destroyed at exit.
  static CMultiTimer instance;
  return instance;
}

double CMultiTimer::Now()
{
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double CMultiTimer::CpuNow()
{
  timespec now{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0)
  {
    return 0.0;
  }
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

int CMultiTimer::Find(const std::string& name) const
{
  for (int i = 0; i < this->SlotsInUse; ++i)
  {
    if (this->Slots[i].Name == name)
    {
      return i;
    }
  }
  return -1;
}

int CMultiTimer::FindOrClaim(const std::string& name)
{
  int slot = this->Find(name);
  // A known name is still found when the table is full; only a new one then leaves slot at -1,
  // which callers must check before indexing.
  if (slot < 0 && this->SlotsInUse < MaximumTimers)
  {
    slot = this->SlotsInUse++;
    this->Slots[slot].Name = name;
  }
  return slot;
}

void CMultiTimer::Measure(Slot& timer, double stop, double seconds)
{
  timer.StartTime = stop - seconds;
  timer.StopTime = stop;
  timer.Duration = seconds;
  timer.TotalDuration += timer.Duration;
  timer.Ring[timer.RingPosition] = timer.Duration;
  // Wraps from 29 to 0, so the 31st duration overwrites the first.
  timer.RingPosition = (timer.RingPosition + 1) % RingSize;
  ++timer.Measurements;
}

void CMultiTimer::Start(const std::string& name, int level)
{
  // A stage that starts is where a cancelled run stops.
  ReportRunProgress(name, 0.0);
  std::lock_guard<std::mutex> lock(this->Mutex);
  const int slot = this->FindOrClaim(name);
  if (slot < 0)
  {
    return;
  }
  Slot& timer = this->Slots[slot];
  timer.StartTime = Now();
  timer.CpuStartTime = CpuNow();
  timer.Level = level;
  this->LastUsed = slot;
}

void CMultiTimer::Stop(const std::string& name)
{
  std::lock_guard<std::mutex> lock(this->Mutex);
  // Tries the most recently started timer first to save the scan; its name must be compared
  // because a nested or concurrent stage may have started since.
  int slot = this->LastUsed;
  if (slot < 0 || this->Slots[slot].Name != name)
  {
    slot = this->Find(name);
  }
  if (slot < 0)
  {
    return;
  }
  Slot& timer = this->Slots[slot];
  const double now = Now();
  const double start = timer.StartTime;
  Measure(timer, now, now - start);
  // Measure derives the start as stop minus seconds, which can differ from the real stamp by
  // rounding, so the exact value is put back.
  timer.StartTime = start;
  // A negative total marks a timer that Add has touched, and it stays negative until Reset.
  if (timer.TotalCpuDuration >= 0.0)
  {
    timer.TotalCpuDuration += CpuNow() - timer.CpuStartTime;
  }
}

void CMultiTimer::Add(const std::string& name, double seconds, int level)
{
  std::lock_guard<std::mutex> lock(this->Mutex);
  const int known = this->Find(name);
  const int slot = known >= 0 ? known : this->FindOrClaim(name);
  if (slot < 0)
  {
    return;
  }
  // Only a new timer takes the level given here, whereas Start overwrites it each time.
  if (known < 0)
  {
    this->Slots[slot].Level = level;
  }
  Measure(this->Slots[slot], Now(), seconds);
  this->Slots[slot].TotalCpuDuration = -1.0;
}

CMultiTimer::Record CMultiTimer::MakeRecord(int slot) const
{
  const Slot& timer = this->Slots[slot];
  Record record;
  record.Name = timer.Name;
  record.Level = timer.Level;
  record.StartTime = timer.StartTime;
  record.StopTime = timer.StopTime;
  record.Duration = timer.Duration;
  record.TotalDuration = timer.TotalDuration;
  record.TotalCpuDuration = timer.TotalCpuDuration;
  record.Measurements = timer.Measurements;
  record.RingPosition = timer.RingPosition;
  // Copied in storage order, not by age: after 30 or more measurements the oldest entry is at
  // RingPosition.
  record.RecentDurations.assign(timer.Ring, timer.Ring + RingSize);
  return record;
}

bool CMultiTimer::GetRecord(const std::string& name, Record& record) const
{
  std::lock_guard<std::mutex> lock(this->Mutex);
  const int slot = this->Find(name);
  if (slot < 0)
  {
    return false;
  }
  record = this->MakeRecord(slot);
  return true;
}

std::vector<CMultiTimer::Record> CMultiTimer::GetRecords() const
{
  std::lock_guard<std::mutex> lock(this->Mutex);
  std::vector<Record> records;
  for (int slot = 0; slot < this->SlotsInUse; ++slot)
  {
    records.push_back(this->MakeRecord(slot));
  }
  return records;
}

int CMultiTimer::GetNumberOfTimers() const
{
  std::lock_guard<std::mutex> lock(this->Mutex);
  return this->SlotsInUse;
}

void CMultiTimer::Reset()
{
  std::lock_guard<std::mutex> lock(this->Mutex);
  for (Slot& timer : this->Slots)
  {
    timer = Slot();
  }
  this->SlotsInUse = 0;
  this->LastUsed = -1;
}

}
