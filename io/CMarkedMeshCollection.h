#ifndef TESSELA_CMARKEDMESHCOLLECTION_H
#define TESSELA_CMARKEDMESHCOLLECTION_H

// CMarkedMeshCollection: the scans of one object, read from a collection file (XML). Every
// child element "Mesh" of the root is one scan, in file order; inside it
//   <files reference="1" name="scan.vtk" landmarks="scan.pp" orgname="scan.obj"/>
// sets the role (required) and the file names (each optional; a later "files" element
// overwrites only what it carries), and every
//   <MarkerValue value="3"/>
// appends one marker value (required). Other elements are ignored.

#include "io/CMarkedMesh.h"

#include <string>
#include <vector>

namespace tessela
{

class CMarkedMeshCollection
{
public:
  CMarkedMeshCollection() = default;
  virtual ~CMarkedMeshCollection() = default;

  // Replaces the list by the meshes of the file and prints "Read <n> mesh settings". On a file
  // that does not parse or an element without its required attribute it prints one line on
  // standard error and returns false; the meshes read before the fault stay in the list.
  bool Read(const std::string& fileName);

  int GetNumberOfMeshes() const { return static_cast<int>(this->Meshes.size()); }
  // A copy of mesh i; an empty mesh, with the message "Illegal mesh number", when i is outside
  // the list.
  CMarkedMesh GetMesh(int i) const;

private:
  std::vector<CMarkedMesh> Meshes;
};

}

#endif
