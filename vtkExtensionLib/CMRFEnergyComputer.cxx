/*
 * Checks VTK arrays and hands them as raw pointers to the plain-array Energy, which does the
 * arithmetic. Every evaluation runs PrepareArrays first, because Energy holds no data until then.
 * The field's length is left for Energy to compare with the voxel count.
 */
#include "vtkExtensionLib/CMRFEnergyComputer.h"

#include <iostream>
#include <limits>

namespace tessela
{

CMRFEnergyComputer::CMRFEnergyComputer() = default;

// Energy gets its grid and beta here but null arrays; PrepareArrays attaches the pointers.
CMRFEnergyComputer::CMRFEnergyComputer(const int dimensions[3],
  vtkDoubleArray* data,
  vtkDoubleArray* weights,
  double beta)
  : Data(data), Weights(weights), Energy(dimensions, nullptr, nullptr, beta)
{
}

CMRFEnergyComputer::~CMRFEnergyComputer() = default;

bool CMRFEnergyComputer::PrepareArrays()
{
  const vtkIdType n = this->Energy.GetNumberOfVoxels();
  const bool dataAgrees =
    this->Data && this->Data->GetNumberOfTuples() == n && this->Data->GetNumberOfComponents() == 1;
  // Absent weights are valid and mean weight 1 everywhere, whereas absent data is refused.
  const bool weightsAgree = !this->Weights || (this->Weights->GetNumberOfTuples() == n &&
                                                this->Weights->GetNumberOfComponents() == 1);
  if (!dataAgrees || !weightsAgree)
  {
    std::cerr << "Something weird with dimensions" << std::endl;
    return false;
  }
  // Fetched anew on each call, since a VTK array may move its storage when it is resized.
  this->Energy.SetData(this->Data->GetPointer(0));
  this->Energy.SetWeights(this->Weights ? this->Weights->GetPointer(0) : nullptr);
  return true;
}

const double* CMRFEnergyComputer::ValuesOf(vtkDoubleArray* field, vtkIdType& length)
{
  if (!field || field->GetNumberOfComponents() != 1)
  {
    // No voxel count equals -1, so Energy refuses the field; a length of 0 would match an empty
    // grid.
    length = -1;
    return nullptr;
  }
  length = field->GetNumberOfTuples();
  return field->GetPointer(0);
}

double CMRFEnergyComputer::MembraneEnergy(vtkDoubleArray* field)
{
  vtkIdType length = 0;
  const double* values = ValuesOf(field, length);
  return this->PrepareArrays() ? this->Energy.MembraneEnergy(values, length)
                               : std::numeric_limits<double>::quiet_NaN();
}

double CMRFEnergyComputer::MembraneEnergy(const vnl_vector<double>& field)
{
  return this->PrepareArrays()
           ? this->Energy.MembraneEnergy(field.data_block(), static_cast<vtkIdType>(field.size()))
           : std::numeric_limits<double>::quiet_NaN();
}

double CMRFEnergyComputer::SplineEnergy(vtkDoubleArray* field)
{
  vtkIdType length = 0;
  const double* values = ValuesOf(field, length);
  return this->PrepareArrays() ? this->Energy.SplineEnergy(values, length)
                               : std::numeric_limits<double>::quiet_NaN();
}

double CMRFEnergyComputer::SplineEnergy(const vnl_vector<double>& field)
{
  return this->PrepareArrays()
           ? this->Energy.SplineEnergy(field.data_block(), static_cast<vtkIdType>(field.size()))
           : std::numeric_limits<double>::quiet_NaN();
}

bool CMRFEnergyComputer::MembraneAndSplineEnergy(vtkDoubleArray* field,
  double& membrane,
  double& spline)
{
  // Energy is not reached on this path, so the NaN results are set here; a bad field gets the same
  // values from Energy.
  if (!this->PrepareArrays())
  {
    membrane = std::numeric_limits<double>::quiet_NaN();
    spline = membrane;
    return false;
  }
  vtkIdType length = 0;
  const double* values = ValuesOf(field, length);
  return this->Energy.MembraneAndSplineEnergy(values, length, membrane, spline);
}

void CMRFEnergyComputer::MembraneGradient(const vnl_vector<double>& field,
  vnl_vector<double>& gradient)
{
  // A gradient of another size than the field is skipped silently. If both share a wrong size, say
  // 20 entries for 24 voxels, the call goes on and Energy refuses it with a message.
  if (gradient.size() == field.size() && this->PrepareArrays())
  {
    this->Energy.MembraneGradient(field, gradient);
  }
}

void CMRFEnergyComputer::SplineGradient(const vnl_vector<double>& field,
  vnl_vector<double>& gradient)
{
  // Same order of checks as in MembraneGradient.
  if (gradient.size() == field.size() && this->PrepareArrays())
  {
    this->Energy.SplineGradient(field, gradient);
  }
}

}
