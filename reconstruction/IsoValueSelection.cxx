/*
 * Chooses the contour level of a distance field and rebases the field on it, so contouring at that
 * level and projecting onto zero meet the same surface.
 */
#include "reconstruction/IsoValueSelection.h"

#include <vtkImageData.h>
#include <vtkImageShiftScale.h>
#include <vtkNew.h>

#include <sstream>

namespace tessela
{

double SelectIsoValue(bool signedField, double requested, double spacing, std::string& report)
{
  std::ostringstream text;
  double isoValue = requested;
  // A requested 0 counts as not given: an unsigned field with spacing 0.5 gets 0.5.
  if (signedField || requested != 0.0)
  {
    if (requested != 0.0)
    {
      text << "Iso-value " << requested << " set from input parameter";
    }
    else
    {
      text << "Iso-value " << 0 << " as default";
    }
  }
  else
  {
    // An unsigned field is never negative: contour it one voxel away from the data.
    isoValue = spacing;
    text << "Estimated iso-value " << spacing << " from spacing " << spacing;
  }
  report = text.str();
  return isoValue;
}

vtkSmartPointer<vtkImageData> LevelSetField(vtkImageData* field, double isoValue)
{
  if (isoValue == 0.0)
  {
    return field;
  }
  vtkNew<vtkImageShiftScale> shift;
  shift->SetInputData(field);
  shift->SetShift(-isoValue);
  shift->SetScale(1.0);
  // An integer scalar type would lose the fractions and negative values the shift produces.
  shift->SetOutputScalarTypeToDouble();
  shift->Update();
  // This reference keeps the output alive once the local filter is destroyed.
  vtkSmartPointer<vtkImageData> shifted = shift->GetOutput();
  return shifted;
}

}
