#ifndef TESSELA_MERGEDSURFACERETEXTURING_H
#define TESSELA_MERGEDSURFACERETEXTURING_H

// Pieces of the retexturing of a merged surface from the textured exports of the scans it was
// reconstructed from. The steps themselves are operations of the collection run; these helpers
// hold the arithmetic and the file formats so that they can be checked on their own.
//
// Colours are three unsigned bytes per point; pure green (0, 255, 0) means "no texture found".

#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <string>
#include <vector>

class vtkMatrix4x4;
class vtkPolyData;
class vtkUnsignedCharArray;

namespace tessela
{

// The colour that marks a point for which no texture was found.
constexpr unsigned char NoTextureColour[3] = { 0, 255, 0 };

// One colour per point from the colours several scans give the same points. Per point, the
// scans are taken in order and green is skipped; each scan whose luminance
// (0.2989 r + 0.587 g + 0.114 b) is above the highest seen so far raises that highest value and
// lifts every channel of the result to at least its own (a channel-wise maximum over the scans
// that brightened the point). A point that no scan coloured stays green. So (200, 10, 10) then
// (10, 200, 10) gives (200, 200, 10), while (10, 200, 10) then (200, 10, 10) gives (10, 200, 10),
// the second being darker. Null entries are scans without colours. Every array must have three
// components and numberOfPoints tuples; the result, named "Colors", has numberOfPoints tuples.
vtkSmartPointer<vtkUnsignedCharArray> CombineScanColours(
  const std::vector<vtkSmartPointer<vtkUnsignedCharArray>>& scanColours,
  vtkIdType numberOfPoints);

// Writes the 4x4 matrix, one row per line, every element followed by one blank, with 10
// significant digits. False, after "Could not write <file>" on standard error, when the file
// cannot be written.
bool WriteTransformationFile(const std::string& fileName, vtkMatrix4x4* matrix);

// The search tolerance of the colour transfer onto surface: the median distance of its points to
// their nearest neighbours (0 when it has fewer than two points). Prints "Mesh statistics" and
// "Dist. tolerance <value>".
double ComputeRetexturingTolerance(vtkPolyData* surface);

}

#endif
