#include "driver/CTesselar.h"

#include <iostream>

bool CTesselar::RunSingleScan(const RunOptions&)
{
  std::cerr << "Single-scan reconstruction is not available in this build" << std::endl;
  return false;
}

bool CTesselar::RunDistanceFieldMeshing(const RunOptions&)
{
  std::cerr << "Distance-field meshing is not available in this build" << std::endl;
  return false;
}

bool CTesselar::RunMultiMerge(const RunOptions&)
{
  std::cerr << "Multi-scan alignment is not available in this build" << std::endl;
  return false;
}

bool CTesselar::RunCollection(const RunOptions&)
{
  std::cerr << "Collection alignment is not available in this build" << std::endl;
  return false;
}
