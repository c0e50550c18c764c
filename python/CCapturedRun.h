#ifndef TESSELA_CCAPTUREDRUN_H
#define TESSELA_CCAPTUREDRUN_H

// CCapturedRun: the console of one run called from Python. While it lives, standard output is
// dropped (or passed through when verbose), every line the run writes on standard error is kept
// for the exception that reports a failure (and passed through when verbose), the toolkit's own
// messages go to a string window instead of the console, the stage timers and the cancel flag
// start afresh, and no other run can start: the streams, timers and flag are the process's.

#include <mutex>
#include <streambuf>
#include <string>

class vtkOutputWindow;

namespace tessela
{

class CCapturedRun
{
public:
  explicit CCapturedRun(bool verbose);
  ~CCapturedRun();

  // What the run wrote on standard error, without the final line break.
  std::string GetErrors() const;

  CCapturedRun(const CCapturedRun&) = delete;
  CCapturedRun& operator=(const CCapturedRun&) = delete;

private:
  // A stream buffer that keeps what it is given (under a lock: stages write from several
  // threads) and passes it on to another buffer when there is one.
  class CKeepingBuffer : public std::streambuf
  {
  public:
    CKeepingBuffer(bool keep, std::streambuf* passOn) : Keep(keep), PassOn(passOn) {}
    std::string Text() const;

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

  private:
    bool Keep;
    std::streambuf* PassOn;
    mutable std::mutex Mutex;
    std::string Kept;
  };

  std::unique_lock<std::mutex> OneRunAtATime;
  CKeepingBuffer OutBuffer;
  CKeepingBuffer ErrBuffer;
  std::streambuf* OldOut;
  std::streambuf* OldErr;
  vtkOutputWindow* OldWindow;
};

}

#endif
