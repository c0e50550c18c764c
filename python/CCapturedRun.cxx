/*
 * Redirects the process's streams and toolkit messages for the lifetime of one object. The
 * constructor takes the lock, swaps the stream buffers and the message window, and resets the
 * timers and cancel flag; the destructor undoes the swaps. Text passes through CKeepingBuffer, and
 * GetErrors reads back what standard error received.
 */
#include "CCapturedRun.h"

#include "common/CMultiTimer.h"
#include "common/RunControl.h"

#include <vtkNew.h>
#include <vtkOutputWindow.h>
#include <vtkStringOutputWindow.h>

#include <iostream>

namespace tessela
{

namespace
{
std::mutex RunMutex;
}

std::string CCapturedRun::CKeepingBuffer::Text() const
{
  std::lock_guard<std::mutex> lock(this->Mutex);
  return this->Kept;
}

CCapturedRun::CKeepingBuffer::int_type CCapturedRun::CKeepingBuffer::overflow(int_type c)
{
  if (traits_type::eq_int_type(c, traits_type::eof()))
  {
    return traits_type::not_eof(c);
  }
  const char character = traits_type::to_char_type(c);
  // No put area is set, so single characters arrive here one by one and share the locked path.
  this->xsputn(&character, 1);
  return c;
}

std::streamsize CCapturedRun::CKeepingBuffer::xsputn(const char* text, std::streamsize count)
{
  std::lock_guard<std::mutex> lock(this->Mutex);
  if (this->Keep)
  {
    this->Kept.append(text, static_cast<std::size_t>(count));
  }
  if (this->PassOn)
  {
    this->PassOn->sputn(text, count);
  }
  return count;
}

int CCapturedRun::CKeepingBuffer::sync()
{
  std::lock_guard<std::mutex> lock(this->Mutex);
  return this->PassOn ? this->PassOn->pubsync() : 0;
}

CCapturedRun::CCapturedRun(bool verbose)
  : OneRunAtATime(RunMutex), OutBuffer(false, verbose ? std::cout.rdbuf() : nullptr),
    ErrBuffer(true, verbose ? std::cerr.rdbuf() : nullptr)
{
  std::cout.flush();
  std::cerr.flush();
  this->OldOut = std::cout.rdbuf(&this->OutBuffer);
  this->OldErr = std::cerr.rdbuf(&this->ErrBuffer);
  this->OldWindow = vtkOutputWindow::GetInstance();
  // The extra reference keeps the old window alive after SetInstance drops its own, until the
  // destructor puts it back.
  this->OldWindow->Register(nullptr);
  vtkNew<vtkStringOutputWindow> quiet;
  vtkOutputWindow::SetInstance(quiet);
  CMultiTimer::Instance().Reset();
  ResetRunControl();
}

CCapturedRun::~CCapturedRun()
{
  std::cout.flush();
  std::cerr.flush();
  // The streams must stop pointing at the member buffers before those are destroyed. The lock,
  // declared first, is released last.
  std::cout.rdbuf(this->OldOut);
  std::cerr.rdbuf(this->OldErr);
  vtkOutputWindow::SetInstance(this->OldWindow);
  this->OldWindow->UnRegister(nullptr);
  ResetRunControl();
}

std::string CCapturedRun::GetErrors() const
{
  std::string text = this->ErrBuffer.Text();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
  {
    text.pop_back();
  }
  return text;
}

}
