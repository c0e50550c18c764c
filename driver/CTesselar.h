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
  // The steps of a tiled reconstruction (see reconstruction/TiledRun.h): the plan of -i into
  // --plan, one --tile of a plan, the --stitch of a plan's tiles into -o, and all three at once.
  bool RunTilePlanning(const RunOptions& options);
  bool RunTile(const RunOptions& options);
  bool RunStitch(const RunOptions& options);
  bool RunTiled(const RunOptions& options);
};

}

#endif
