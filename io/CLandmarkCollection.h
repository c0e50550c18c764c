#ifndef TESSELA_CLANDMARKCOLLECTION_H
#define TESSELA_CLANDMARKCOLLECTION_H

// CLandmarkCollection: named 3-D landmarks read from a landmark file (XML, extension "pp").
// Every child element "point" of the root is one landmark, in file order:
//   <point name="nose" x="1.5" y="0" z="-2" active="1"/>
// x, y, z and active are required, name is optional (empty when absent). Other elements are
// ignored. Landmarks that are not active stay in the list; callers pick the pairs they use with
// CommonActiveIndices.

#include <vtkSmartPointer.h>

#include <string>
#include <vector>

class vtkPolyData;

namespace tessela
{

// One landmark. Id is its 1-based position among the file's landmarks; an empty record has Id
// -1, position (0, 0, 0), Active 0 and no name.
struct CLandmark
{
  int Id = -1;
  double Position[3] = { 0.0, 0.0, 0.0 };
  int Active = 0;
  std::string Name;
};

class CLandmarkCollection
{
public:
  CLandmarkCollection() = default;
  virtual ~CLandmarkCollection() = default;

  // Replaces the list by the landmarks of the file. On a file that does not parse, or a
  // landmark with a missing or non-numeric (or infinite) coordinate or a missing active flag, it
  // prints one line on standard error and returns false with the landmarks read before it.
  bool Read(const std::string& fileName);

  int GetNumberOfLandmarks() const { return static_cast<int>(this->Landmarks.size()); }
  // A copy of landmark i, or an empty record when i is outside the list.
  CLandmark GetLandmark(int i) const;

  // The indices i, ascending, below the smaller of the two lengths at which both collections
  // have an active landmark.
  std::vector<int> CommonActiveIndices(const CLandmarkCollection& other) const;

  // Null for an empty collection; otherwise one point per landmark in order, each with a vertex
  // cell, and the Active values as double point scalars. The caller owns the result.
  vtkSmartPointer<vtkPolyData> ToPolyData() const;

private:
  std::vector<CLandmark> Landmarks;
};

}

#endif
