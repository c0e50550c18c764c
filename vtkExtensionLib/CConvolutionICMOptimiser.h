#ifndef TESSELA_CCONVOLUTIONICMOPTIMISER_H
#define TESSELA_CCONVOLUTIONICMOPTIMISER_H

// CConvolutionICMOptimiser: synchronous sweeps of the spline rule on several threads. Every
// sweep reads the field as it was at the start of the sweep and writes a second array, so it is
// a Jacobi iteration (a 5x5x5 convolution with the dense spline kernel) that does not depend on
// the order of the voxels. It is damped by one half (ConvolutionDamping): the undamped Jacobi
// iteration of the spline rule diverges for data weights below about 0.6.
//
// The interior slices [2, nz-2) are split into Tasks contiguous ranges, the last taking the
// remainder; each sweep runs two phases of Tasks asynchronous tasks (std::async): first the
// voxels two from every face in each range (without bound checks), then the rings of the two
// outer rows and columns around them. Meanwhile the calling thread updates the two lowest and
// then the two highest slices, with clamped reads. Tasks read the shared field and write
// disjoint voxels of the second array; waiting for the tasks is the only synchronisation.
//
// Only the spline rule has this form, and the slabs and rings are disjoint only when every side
// has at least four voxels: Accepts refuses anything else. Progress goes to standard output on
// the first ten sweeps and every five-hundredth.
//
// Properties:
// - Tasks: asynchronous tasks per phase, besides the calling thread (at least 1). Set at
//   construction.

#include "vtkExtensionLib/CMRFOptimiser.h"

namespace tessela
{

class CConvolutionICMOptimiser : public CMRFOptimiser
{
public:
  // Halving every step keeps the Jacobi form of the spline rule contracting: the normalised
  // double Laplacian has eigenvalues up to 144/42, on which the undamped step overshoots.
  static constexpr double ConvolutionDamping = 0.5;
  // Sweeps between progress lines after the first ten.
  static constexpr int ReportInterval = 500;
  // An RMS change above this (field units) means the sweeps went wrong.
  static constexpr double ImplausibleRMS = 1e7;
  // The smallest side, in voxels, for which the slabs and rings are disjoint.
  static constexpr int MinimumSide = 4;

  explicit CConvolutionICMOptimiser(int tasks);

  bool Accepts(const Problem& problem, std::string& why) const override;
  void Minimise(const Problem& problem, double* field) override;

private:
  int Tasks;
};

}

#endif
