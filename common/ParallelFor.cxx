#include "common/ParallelFor.h"

#include "common/RunControl.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tessela
{

namespace
{
std::atomic<int> ConfiguredThreads{ 0 };
}

int GetNumberOfThreads()
{
  const int configured = ConfiguredThreads.load();
  if (configured > 0)
  {
    return configured;
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void SetNumberOfThreads(int threads)
{
  ConfiguredThreads.store(std::max(0, threads));
}

int ResolveThreadCount(int requested)
{
  return requested > 0 ? requested : GetNumberOfThreads();
}

void ParallelFor(int count, int threads, const std::function<void(int)>& work)
{
  if (count <= 0)
  {
    return;
  }
  const int workers = std::min(count, ResolveThreadCount(threads));
  if (workers <= 1)
  {
    for (int item = 0; item < count; ++item)
    {
      ThrowIfCancelled();
      work(item);
    }
    return;
  }
  std::atomic<int> next{ 0 };
  // The first exception of any item (a cancelled run's among them) stops the handing out of
  // items and is thrown again on the calling thread once every thread has stopped.
  std::mutex errorMutex;
  std::exception_ptr error;
  auto drain = [&]()
  {
    try
    {
      for (int item = next.fetch_add(1); item < count; item = next.fetch_add(1))
      {
        ThrowIfCancelled();
        work(item);
      }
    }
    catch (...)
    {
      next.store(count);
      std::lock_guard<std::mutex> lock(errorMutex);
      if (!error)
      {
        error = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(workers - 1));
  for (int i = 0; i < workers - 1; ++i)
  {
    try
    {
      pool.emplace_back(drain);
    }
    catch (const std::system_error&)
    {
      // No thread to be had: the items left are drained by the threads that did start.
      break;
    }
  }
  drain();
  for (std::thread& thread : pool)
  {
    thread.join();
  }
  if (error)
  {
    std::rethrow_exception(error);
  }
}

}
