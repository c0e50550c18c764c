#ifndef TESSELA_RUNCONTROL_H
#define TESSELA_RUNCONTROL_H

// Stopping a run early and watching how far it has got.
//
// A run can be cancelled from outside: a signal handler (Ctrl-C on the command line) or the
// progress callback of the Python module calls RequestCancel. The run notices at its next
// checkpoint (every timed stage as it starts, every round of a long loop that reports progress,
// every item of ParallelFor) and leaves by throwing CRunCancelled, so that everything it holds is
// freed on the way out. Whoever started the run catches it and reports a failed run. When no
// cancel is requested a checkpoint only reads one atomic flag, and nothing else changes.
//
// The checkpoints also record the current stage and its finished fraction, which an observer on
// another thread reads with GetRunProgress.

#include <functional>
#include <stdexcept>
#include <string>

namespace tessela
{

// Thrown by a checkpoint once a cancel was requested.
class CRunCancelled : public std::runtime_error
{
public:
  CRunCancelled();
};

// Asks the run in progress to stop. Safe to call from a signal handler and from any thread.
void RequestCancel();
// True once a cancel was requested and not cleared since.
bool CancelRequested();
// Clears a request and the recorded progress; called before a run starts.
void ResetRunControl();

// Throws CRunCancelled when a cancel was requested.
void ThrowIfCancelled();
// Records that the stage has finished the given fraction (0 to 1) of its work, then throws
// CRunCancelled when a cancel was requested.
void ReportRunProgress(const std::string& stage, double fraction);

struct RunProgress
{
  std::string Stage; // empty before the first checkpoint
  double Fraction = 0.0;
};
// The stage and fraction of the latest checkpoint.
RunProgress GetRunProgress();

// Runs work on a thread of its own while the calling thread calls observe at the start and then
// every periodSeconds until work returns; an observe that returns false requests a cancel (work
// then stops at its next checkpoint). Returns work's result, or rethrows what work threw
// (CRunCancelled after a cancel).
bool RunObserved(const std::function<bool()>& work,
  const std::function<bool()>& observe,
  double periodSeconds);

}

#endif
