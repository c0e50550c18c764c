#ifndef TESSELA_CMARKEDMESH_H
#define TESSELA_CMARKEDMESH_H

// CMarkedMesh: one scan of a mesh collection as the collection file describes it: its mesh
// file, the scanner's textured export, its landmark file, the marker values that tag its points
// and its role in the alignment (Reference: 0 scan to align, 1 reference, 2 fixed, 3 ICP
// reference; 0 when the file does not say). File names are as written in the collection file,
// relative to its folder.

#include <string>
#include <vector>

namespace tessela
{

class CMarkedMesh
{
public:
  // Values of Reference: the scan's role in the alignment, as the collection file numbers them.
  enum ScanRoles : int
  {
    ScanToAlign = 0,      // moved onto the reference by landmarks, then aligned by ICP
    ReferenceScan = 1,    // fixes the frame of the result
    FixedScan = 2,        // kept where it is
    ICPReferenceScan = 3, // kept where it is and aligned to by ICP
    FirstScanRole = ScanToAlign,
    LastScanRole = ICPReferenceScan,
  };

  CMarkedMesh() = default;
  virtual ~CMarkedMesh() = default;
  CMarkedMesh(const CMarkedMesh&) = default;
  CMarkedMesh& operator=(const CMarkedMesh&) = default;

  std::string Name;
  std::string OrgName;
  std::string LandmarkFile;
  std::vector<int> MarkerValues;
  int Reference = ScanToAlign;
};

}

#endif
