#ifndef TESSELA_ISOVALUESELECTION_H
#define TESSELA_ISOVALUESELECTION_H

// Which level of a distance field a run extracts, and the field shifted so that level is zero.

#include <vtkSmartPointer.h>

#include <string>

class vtkImageData;

namespace tessela
{

// The level to extract: the requested value when it is not 0, else 0 for a signed field and one
// voxel (spacing) for an unsigned one, which is never negative. report receives the line that
// says which rule chose it ("Iso-value v set from input parameter", "Iso-value 0 as default" or
// "Estimated iso-value s from spacing s").
double SelectIsoValue(bool signedField, double requested, double spacing, std::string& report);

// The field less isoValue, in doubles; the field itself when isoValue is 0. The remesher projects
// onto the zero level of its function, so the shift keeps the vertices on the chosen level.
vtkSmartPointer<vtkImageData> LevelSetField(vtkImageData* field, double isoValue);

}

#endif
