#ifndef TESSELA_CTOOLKITMESSAGECAPTURE_H
#define TESSELA_CTOOLKITMESSAGECAPTURE_H

// Takes the toolkit's error and warning messages for as long as the object lives, so that a
// reader's complaints about a file become the caller's failure instead of lines in the toolkit
// log that a successful run would hide. The output window in place before (the program's log
// file, a test's capture) is put back when the object goes.
//
// Not thread-safe: the toolkit's output window is one per process, so only one capture may live
// at a time, on the thread that reads.

#include <vtkSmartPointer.h>

#include <string>
#include <vector>

class vtkOutputWindow;

namespace tessela
{

class CToolkitMessageCapture
{
public:
  CToolkitMessageCapture();
  ~CToolkitMessageCapture();
  CToolkitMessageCapture(const CToolkitMessageCapture&) = delete;
  CToolkitMessageCapture& operator=(const CToolkitMessageCapture&) = delete;

  // Whether any error or warning came in.
  bool Empty() const;

  // The messages without the toolkit's source-file line and object address, each on one line,
  // in the order they came; the pipeline's own "returned failure for request" follow-ups are
  // left out since they only repeat that the reader failed.
  std::vector<std::string> Messages() const;

  // The messages joined into one line by "; ", at most maximumMessages of them followed by how
  // many more there were.
  std::string Summary(int maximumMessages = 3) const;

  // Hands the messages as they came to the output window in place before, for a failure that
  // the caller does not report itself (a missing file): they then reach the log as usual.
  void Forward() const;

private:
  vtkSmartPointer<vtkOutputWindow> Capture;
  vtkSmartPointer<vtkOutputWindow> Previous;
};

}

#endif
