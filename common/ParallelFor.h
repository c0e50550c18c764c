#ifndef TESSELA_PARALLELFOR_H
#define TESSELA_PARALLELFOR_H

// The threads of the parallel stages, and a loop that shares items among them.
//
// Every parallel stage splits its work into items whose results do not depend on which thread
// computes them or in which order: each item writes only its own part of the output, and sums
// over items are formed afterwards in item order. A run therefore gives the same bytes on one
// thread and on many.

#include <functional>

namespace tessela
{

// The number of threads the parallel stages use (the calling thread included): the value set by
// SetNumberOfThreads, or all hardware threads when none (or 0) was set. At least 1.
int GetNumberOfThreads();
// Sets the number of threads; 0 restores the default (all hardware threads).
void SetNumberOfThreads(int threads);

// The one meaning of a thread count a stage is given: a positive count as it is, 0 (or less)
// GetNumberOfThreads().
int ResolveThreadCount(int requested);

// Calls work(item) once for every item in [0, count), on up to `threads` threads (the calling
// thread among them; threads <= 0 means GetNumberOfThreads()). Items are handed out one at a
// time, so uneven items balance. Returns when every item is done. A thread that cannot be started
// leaves its share to the others. An item that throws stops the items not yet started; the
// exception is thrown again from here once the threads have stopped. Each item is a checkpoint of
// a cancelled run (see RunControl). This is the project's one way to run work on threads; loops of
// many short phases over the same data use a CThreadTeam, which keeps its threads between phases.
void ParallelFor(int count, int threads, const std::function<void(int)>& work);

}

#endif
