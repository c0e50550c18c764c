#ifndef TESSELA_SURFACEORIENTATION_H
#define TESSELA_SURFACEORIENTATION_H

// Which side of a reconstructed surface is the outside, and turning a surface to face it.
//
// The rule every written surface follows: closed pieces enclose positive volume; open pieces
// face, in this order of precedence, the way the normals the user gave say (input types 1, 2, 4,
// 5; a camera file replaces them by normals towards the camera), the camera file, the sensor
// position the input file records, the sensor position guessed for a single view (see
// SensorViewpoint), and without any of those, away from the normals the geometric vote chose,
// which point to the concave side of each patch. Where no data is near, the signed field
// decides: it is positive on the side opposite the normals it was made from.

#include <vtkSmartPointer.h>

#include <string>

class vtkImplicitFunction;
class vtkPolyData;

namespace tessela
{

class CReconstructionPipeline;

// Which rule tells the outside of the open pieces, in order of precedence.
enum class OrientationRule
{
  InputNormals,       // the normals of the input (types 1, 2, 4, 5; a mesh's own winding)
  CameraFile,         // normals towards the camera of the camera file
  FileViewpoint,      // facing the sensor position recorded in the input file
  EstimatedViewpoint, // facing the sensor position guessed for a single view
  ConvexSide,         // the convex side of each patch
};

// What tells the outside of the object for a surface extracted from a field: the data normals
// the field was made from, and the field itself where no data is near.
struct OutsideReference
{
  vtkSmartPointer<vtkPolyData> Points; // points with normals; may be null
  bool PointsOutwards = true;          // whether those normals point to the outside
  bool FieldPositiveOutside = true;    // whether the field grows towards the outside
  OrientationRule Rule = OrientationRule::ConvexSide;
  double SensorPosition[3] = { 0.0, 0.0, 0.0 }; // for the rules that face a sensor
};

// The outside reference of the surfaces pipeline reconstructed, after its normals stage. The
// reference shares the pipeline's input or normal cloud (no copy). cameraNormals says that the
// input's normals were made towards a camera, which makes them the user's normals whatever the
// input type; a sensor position given to the pipeline without them came from the input file.
OutsideReference MakeOutsideReference(const CReconstructionPipeline& pipeline, bool cameraNormals);

// The line a run prints to say which rule decided, one of
//   "Surface oriented by the input normals"
//   "Surface oriented towards the camera file"
//   "Surface oriented towards the sensor viewpoint from the file (x, y, z)"
//   "Surface oriented towards the estimated sensor position (x, y, z)"
//   "Surface oriented to the convex side"
// with the position of a sensor from the file or guessed, in the input's coordinates.
std::string DescribeOrientation(const OutsideReference& reference);

// Turns surface to face outwards (see vtkPolyDataOrientOutwards); field may be null. A missing
// surface or one without polygons stays as it is.
void OrientOutwards(vtkPolyData* surface,
  const OutsideReference& reference,
  vtkImplicitFunction* field);

}

#endif
