#ifndef TESSELA_SURFACEORIENTATION_H
#define TESSELA_SURFACEORIENTATION_H

// Which side of a reconstructed surface is the outside, and turning a surface to face it.
//
// The rule every written surface follows: closed pieces enclose positive volume; open pieces
// face the way the normals the user gave (input types 1, 2, 4, 5, or a camera) say, and without
// those, away from the normals the geometric vote chose, which point to the concave side of each
// patch. Where no data is near, the signed field decides: it is positive on the side opposite
// the normals it was made from.

#include <vtkSmartPointer.h>

class vtkImplicitFunction;
class vtkPolyData;

namespace tessela
{

class CReconstructionPipeline;

// What tells the outside of the object for a surface extracted from a field: the data normals
// the field was made from, and the field itself where no data is near.
struct OutsideReference
{
  vtkSmartPointer<vtkPolyData> Points; // points with normals; may be null
  bool PointsOutwards = true;          // whether those normals point to the outside
  bool FieldPositiveOutside = true;    // whether the field grows towards the outside
};

// The outside reference of the surfaces pipeline reconstructed, after its normals stage. The
// reference shares the pipeline's input or normal cloud (no copy). cameraNormals says that the
// input's normals were made towards a camera, which makes them the user's normals whatever the
// input type.
OutsideReference MakeOutsideReference(const CReconstructionPipeline& pipeline, bool cameraNormals);

// Turns surface to face outwards (see vtkPolyDataOrientOutwards); field may be null. A missing
// surface or one without polygons stays as it is.
void OrientOutwards(vtkPolyData* surface,
  const OutsideReference& reference,
  vtkImplicitFunction* field);

}

#endif
