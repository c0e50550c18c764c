#ifndef TESSELA_CMRFENERGYCOMPUTER_H
#define TESSELA_CMRFENERGYCOMPUTER_H

// CMRFEnergyComputer: the membrane and spline energies of CMRFEnergy, and their gradients, for a
// distance field held in the toolkit's double arrays. It checks the arrays' lengths and hands
// their values to a CMRFEnergy, which holds the arithmetic (see there for the energies).
//
// Properties (set by the constructor or the setters):
// - Dimensions: voxels along x, y, z; linear index x + nx (y + ny z). Default 0 0 0.
// - Data: the data field D, one value per voxel; not owned, must outlive the computer.
// - Weights: the local weights w in [0, 1], one per voxel, or null for w = 1; not owned.
// - Beta: the global data weight, dimensionless. Default 0.
//
// A field, data or weight array whose length differs from the voxel count is refused with
// "Something weird with dimensions" on standard error; the energies then return NaN and the
// gradients leave the gradient vector untouched.

#include "vtkExtensionLib/CMRFEnergy.h"

#include <vtkDoubleArray.h>
#include <vtkType.h>

#include <vnl/vnl_vector.h>

#include <vector>

namespace tessela
{

class CMRFEnergyComputer
{
public:
  using NeighbourOffset = CMRFEnergy::NeighbourOffset;

  // Forward-difference step of the spline gradient, in field units.
  static constexpr double SplineGradientStep = CMRFEnergy::SplineGradientStep;

  CMRFEnergyComputer();
  CMRFEnergyComputer(const int dimensions[3],
    vtkDoubleArray* data,
    vtkDoubleArray* weights,
    double beta);
  virtual ~CMRFEnergyComputer();
  CMRFEnergyComputer(const CMRFEnergyComputer&) = delete;
  CMRFEnergyComputer& operator=(const CMRFEnergyComputer&) = delete;

  // Stores the dimensions and rebuilds the neighbour offset lists.
  void SetDimensions(const int dimensions[3]) { this->Energy.SetDimensions(dimensions); }
  const int* GetDimensions() const { return this->Energy.GetDimensions(); }
  void SetData(vtkDoubleArray* data) { this->Data = data; }
  void SetWeights(vtkDoubleArray* weights) { this->Weights = weights; }
  void SetBeta(double beta) { this->Energy.SetBeta(beta); }
  double GetBeta() const { return this->Energy.GetBeta(); }

  // E_m of the field; prints "\rTotal energy " E_m and six blanks.
  double MembraneEnergy(vtkDoubleArray* field);
  double MembraneEnergy(const vnl_vector<double>& field);

  // E_s of the field.
  double SplineEnergy(vtkDoubleArray* field);
  double SplineEnergy(const vnl_vector<double>& field);

  // Both energies of the field in one pass, the same values as MembraneEnergy and SplineEnergy;
  // prints what MembraneEnergy prints. False (and NaN energies) when the sizes disagree.
  bool MembraneAndSplineEnergy(vtkDoubleArray* field, double& membrane, double& spline);

  // Fill gradient with dE_m/du or dE_s/du; gradient must already have one entry per voxel.
  void MembraneGradient(const vnl_vector<double>& field, vnl_vector<double>& gradient);
  void SplineGradient(const vnl_vector<double>& field, vnl_vector<double>& gradient);

  // The six face-neighbour offsets of a linear index, and the same as triples.
  const std::vector<int>& GetLinearOffsets() const { return this->Energy.GetLinearOffsets(); }
  const std::vector<NeighbourOffset>& GetNeighbourOffsets() const
  {
    return this->Energy.GetNeighbourOffsets();
  }

protected:
  // True when data and weights have one value per voxel, with their values handed to Energy;
  // otherwise one line on standard error.
  bool PrepareArrays();
  // The values of a one-component field array and their number; -1 for anything else.
  static const double* ValuesOf(vtkDoubleArray* field, vtkIdType& length);

  vtkDoubleArray* Data = nullptr;
  vtkDoubleArray* Weights = nullptr;
  CMRFEnergy Energy;
};

}

#endif
