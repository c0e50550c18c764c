#ifndef TESSELA_CMULTITIMER_H
#define TESSELA_CMULTITIMER_H

// CMultiTimer: one process-wide set of named wall-clock timers. Pipeline stages start and stop a
// timer around each step under the step's name; the timer only records. Every operation holds
// one mutex, so timers may be started and stopped from any thread.
//
// Up to 99 distinct names are kept; a further name is ignored. Each timer keeps its last start,
// stop and duration, the number of completed measurements and a ring of the last 30 durations.
// Times are seconds of std::chrono::steady_clock. Each Start/Stop pair also records the CPU time
// the whole process spent meanwhile, so that a stage's CPU time over its wall time tells how many
// cores it kept busy.

#include <mutex>
#include <string>
#include <vector>

namespace tessela
{

class CMultiTimer
{
public:
  static constexpr int MaximumTimers = 99;
  static constexpr int RingSize = 30;

  // What a timer has recorded so far, copied out under the lock.
  struct Record
  {
    std::string Name;
    int Level = 0;
    double StartTime = 0.0;     // seconds
    double StopTime = 0.0;      // seconds
    double Duration = 0.0;      // seconds, of the last completed measurement
    double TotalDuration = 0.0; // seconds, summed over every completed measurement
    // Process CPU seconds summed over the Start/Stop measurements; negative once a measurement
    // came through Add, whose CPU time is not known.
    double TotalCpuDuration = 0.0;
    int Measurements = 0;
    int RingPosition = 0;                // where the next duration goes
    std::vector<double> RecentDurations; // RingSize entries, 0 where nothing was written yet
  };

  // The process-wide instance, created on first use.
  static CMultiTimer& Instance();

  // Start or restart the named timer. A new name beyond the 99th is ignored. The start is a
  // checkpoint of a cancelled run: it throws CRunCancelled before starting (see RunControl).
  void Start(const std::string& name, int level = 0);
  // Stop the named timer and record the measurement; an unknown name is ignored.
  void Stop(const std::string& name);

  // Records a measurement of `seconds` taken elsewhere (work timed on several threads at once),
  // as a Start and Stop that far apart would; a new name beyond the 99th is ignored.
  void Add(const std::string& name, double seconds, int level = 0);
  // The record of the named timer; false when no such timer exists.
  bool GetRecord(const std::string& name, Record& record) const;
  // The records of every timer, in the order their names were first started.
  std::vector<Record> GetRecords() const;
  // Number of timer slots in use.
  int GetNumberOfTimers() const;
  // Forget every timer (for tests and for repeated runs in one process).
  void Reset();

  CMultiTimer(const CMultiTimer&) = delete;
  CMultiTimer& operator=(const CMultiTimer&) = delete;

private:
  CMultiTimer();

  struct Slot
  {
    std::string Name;
    int Level = 0;
    double StartTime = 0.0;
    double StopTime = 0.0;
    double Duration = 0.0;
    double TotalDuration = 0.0;
    double CpuStartTime = 0.0;
    double TotalCpuDuration = 0.0;
    int Measurements = 0;
    double Ring[RingSize] = {};
    int RingPosition = 0;
  };

  int Find(const std::string& name) const;
  // The slot of the name, claimed for it when new; -1 when every slot is taken.
  int FindOrClaim(const std::string& name);
  // Records one measurement of `seconds` that ended at `stop`.
  static void Measure(Slot& timer, double stop, double seconds);
  Record MakeRecord(int slot) const;
  static double Now();
  // CPU seconds of every thread of the process so far.
  static double CpuNow();

  Slot Slots[MaximumTimers + 1];
  int SlotsInUse = 0;
  int LastUsed = -1;
  mutable std::mutex Mutex;
};

}

#endif
