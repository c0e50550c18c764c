/*
 * Holds the process-wide cancel flag and the latest progress, and runs work on a second thread
 * while the caller's thread observes it. Cancelling is cooperative: RequestCancel only sets the
 * flag, and work stops when it next reaches ThrowIfCancelled, directly or through
 * ReportRunProgress. RunObserved turns an observer's refusal into such a request and hands the
 * work's result or exception back to its caller.
 */
#include "common/RunControl.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace tessela
{

namespace
{
// Lock-free, so that a signal handler may store into it.
std::atomic<bool> Cancel{ false };
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the cancel flag");

std::mutex ProgressMutex;
RunProgress Progress;
}

CRunCancelled::CRunCancelled() : std::runtime_error("The run was cancelled") {}

void RequestCancel()
{
  Cancel.store(true, std::memory_order_relaxed);
}

bool CancelRequested()
{
  return Cancel.load(std::memory_order_relaxed);
}

// The cancel flag stays set until this runs; without it, work started after a cancelled run would
// throw at its first checkpoint.
void ResetRunControl()
{
  Cancel.store(false);
  std::lock_guard<std::mutex> lock(ProgressMutex);
  Progress = RunProgress();
}

void ThrowIfCancelled()
{
  if (CancelRequested())
  {
    throw CRunCancelled();
  }
}

void ReportRunProgress(const std::string& stage, double fraction)
{
  {
    std::lock_guard<std::mutex> lock(ProgressMutex);
    Progress.Stage = stage;
    Progress.Fraction = fraction < 0.0 ? 0.0 : (fraction > 1.0 ? 1.0 : fraction);
  }
  ThrowIfCancelled();
}

RunProgress GetRunProgress()
{
  std::lock_guard<std::mutex> lock(ProgressMutex);
  return Progress;
}

bool RunObserved(const std::function<bool()>& work,
  const std::function<bool()>& observe,
  double periodSeconds)
{
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool result = false;
  std::exception_ptr error;
  std::thread runner(
    [&]()
    {
      bool value = false;
      std::exception_ptr thrown;
      try
      {
        value = work();
      }
      catch (...)
      {
        thrown = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      result = value;
      error = thrown;
      done = true;
      finished.notify_all();
    });
  const auto period = std::chrono::duration<double>(periodSeconds);
  bool observing = true;
  std::unique_lock<std::mutex> lock(mutex);
  // The observer is called at least once, even when the work is done before the first look.
  do
  {
    if (observing)
    {
      // Released while observing, so that a slow observer does not keep the runner from storing
      // its result.
      lock.unlock();
      // An observer that throws is an observer that wants the run stopped.
      try
      {
        observing = observe();
      }
      catch (...)
      {
        observing = false;
      }
      if (!observing)
      {
        // Requested once: with observing now false, later passes only wait for the work to end.
        RequestCancel();
      }
      lock.lock();
    }
    // The predicate wakes the loop as soon as the work is done, without waiting out the period.
    finished.wait_for(lock, period, [&]() { return done; });
  } while (!done);
  lock.unlock();
  runner.join();
  if (error)
  {
    std::rethrow_exception(error);
  }
  return result;
}

}
