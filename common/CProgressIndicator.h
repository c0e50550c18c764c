#ifndef TESSELA_CPROGRESSINDICATOR_H
#define TESSELA_CPROGRESSINDICATOR_H

// CProgressIndicator: a one-line progress report for a step that may take long. Nothing is
// printed during the first DelaySeconds, so quick steps stay quiet; after that the line
// "\r<label>: <done>/<total> (<percent>%, <elapsed> s)" is rewritten on standard output at most
// every IntervalSeconds. Finish (or destruction) ends the line when one was printed.

#include <chrono>
#include <ostream>
#include <string>

namespace tessela
{

class CProgressIndicator
{
public:
  static constexpr double DelaySeconds = 2.0;
  static constexpr double IntervalSeconds = 0.5;

  CProgressIndicator(std::string label, long total, std::ostream& out);
  ~CProgressIndicator();

  // Reports that done of the total units are finished; also a checkpoint of a cancelled run,
  // which throws CRunCancelled (see RunControl).
  void Update(long done);
  // Ends the line if anything was printed.
  void Finish();

  bool HasPrinted() const { return this->Printed; }

  CProgressIndicator(const CProgressIndicator&) = delete;
  CProgressIndicator& operator=(const CProgressIndicator&) = delete;

private:
  std::string Label;
  long Total;
  std::ostream& Out;
  std::chrono::steady_clock::time_point Start;
  std::chrono::steady_clock::time_point LastPrint;
  bool Printed = false;
  bool Finished = false;
};

}

#endif
