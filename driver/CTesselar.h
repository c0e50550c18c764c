#ifndef TESSELA_CTESSELAR_H
#define TESSELA_CTESSELAR_H

// CTesselar: the stateless run dispatcher. Each run takes the command-line record, turns it into
// the request of the run below the driver and returns true on success; a failing run has printed
// one line on standard error.

#include "driver/RunOptions.h"

namespace tessela
{

class CTesselar
{
public:
  CTesselar() = default;
  virtual ~CTesselar() = default;

  // One scan to one surface, plus the products asked for.
  bool RunSingleScan(const RunOptions& options);
  // A stored distance field (MetaImage or NIfTI) meshed and remeshed.
  bool RunDistanceFieldMeshing(const RunOptions& options);
  // A list of scans merged, reconstructed and aligned.
  bool RunMultiMerge(const RunOptions& options);
  // An XML collection of scans aligned by landmarks, merged and reconstructed.
  bool RunCollection(const RunOptions& options);
};

}

#endif
