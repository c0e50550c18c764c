#include "common/CMultiTimer.h"

#include <chrono>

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

void CMultiTimer::Start(const std::string& name, int level)
{
  std::lock_guard<std::mutex> lock(this->Mutex);
  int slot = this->Find(name);
  if (slot < 0)
  {
    if (this->SlotsInUse >= MaximumTimers)
    {
      return;
    }
    slot = this->SlotsInUse++;
  }
  Slot& timer = this->Slots[slot];
  timer.StartTime = Now();
  timer.Name = name;
  timer.Level = level;
  this->LastUsed = slot;
}

void CMultiTimer::Stop(const std::string& name)
{
  std::lock_guard<std::mutex> lock(this->Mutex);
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
  timer.StopTime = now;
  timer.Duration = now - timer.StartTime;
  timer.TotalDuration += timer.Duration;
  timer.Ring[timer.RingPosition] = timer.Duration;
  timer.RingPosition = (timer.RingPosition + 1) % RingSize;
  ++timer.Measurements;
}

void CMultiTimer::Add(const std::string& name, double seconds, int level)
{
  std::lock_guard<std::mutex> lock(this->Mutex);
  int slot = this->Find(name);
  if (slot < 0)
  {
    if (this->SlotsInUse >= MaximumTimers)
    {
      return;
    }
    slot = this->SlotsInUse++;
    this->Slots[slot].Name = name;
    this->Slots[slot].Level = level;
  }
  Slot& timer = this->Slots[slot];
  const double now = Now();
  timer.StartTime = now - seconds;
  timer.StopTime = now;
  timer.Duration = seconds;
  timer.TotalDuration += seconds;
  timer.Ring[timer.RingPosition] = seconds;
  timer.RingPosition = (timer.RingPosition + 1) % RingSize;
  ++timer.Measurements;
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
  record.Measurements = timer.Measurements;
  record.RingPosition = timer.RingPosition;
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
