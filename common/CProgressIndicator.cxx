/*
 * Turns counts of finished units into the run's shared progress and, for slow steps, a console
 * line rewritten in place. Update passes the fraction on first and then decides by the clock
 * whether to print; Finish ends a printed line and stops further printing.
 */
#include "common/CProgressIndicator.h"

#include "common/RunControl.h"

#include <cstdio>

namespace tessela
{

CProgressIndicator::CProgressIndicator(std::string label, long total, std::ostream& out)
  : Label(std::move(label)), Total(total), Out(out), Start(std::chrono::steady_clock::now()),
    LastPrint(Start)
{
}

CProgressIndicator::~CProgressIndicator()
{
  this->Finish();
}

void CProgressIndicator::Update(long done)
{
  // Comes before the time checks, so a step too quick to print still reports its progress and
  // still stops when cancelled.
  ReportRunProgress(this->Label,
    this->Total > 0 ? static_cast<double>(done) / static_cast<double>(this->Total) : 0.0);
  if (this->Finished)
  {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - this->Start).count();
  const double sinceLast = std::chrono::duration<double>(now - this->LastPrint).count();
  if (elapsed < DelaySeconds || (this->Printed && sinceLast < IntervalSeconds))
  {
    return;
  }
  const double percent = this->Total > 0 ? 100.0 * static_cast<double>(done) / this->Total : 0.0;
  char text[64];
  std::snprintf(text, sizeof(text), " (%.0f%%, %.1f s)", percent, elapsed);
  // The trailing blanks overwrite what a longer earlier line would leave behind after '\r'.
  this->Out << '\r' << this->Label << ": " << done << '/' << this->Total << text << "      "
            << std::flush;
  this->Printed = true;
  this->LastPrint = now;
}

void CProgressIndicator::Finish()
{
  if (this->Printed && !this->Finished)
  {
    this->Out << std::endl;
  }
  this->Finished = true;
}

}
