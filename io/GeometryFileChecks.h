#ifndef TESSELA_GEOMETRYFILECHECKS_H
#define TESSELA_GEOMETRYFILECHECKS_H

// Checks that a file from outside holds what its own header promises, made before the toolkit's
// reader sees it. The toolkit's PLY and binary STL readers fill a file that ends early with
// zeros (or stop where it ends) and only warn, so a damaged scan would reach the reconstruction
// as if it were whole. Each check returns false with problem set to one line that says what is
// wrong, with the counts, line or byte offset and token concerned; the caller names the file.

#include <string>

class vtkPolyData;

namespace tessela
{

namespace GeometryFileChecks
{
// The bytes of a PLY file: a header of known keywords and types, vertices with scalar x, y and
// z; for binary files, data of the size the header's elements need (list counts read from the
// data); for ASCII files, one line per element with the header's number of values, every value
// a finite number and every list count a non-negative integer. Bytes after the last element are
// allowed.
bool CheckPLY(const std::string& contents, std::string& problem);

// CheckPLY, and for a file that passes but whose elements are not in the order the toolkit's
// reader needs (it crashes unless the vertices come first and the faces, if any, next), the same
// file with its elements (header lines and rows) in that order, other elements after the faces
// in their own order; arranged is left empty for a file already in order.
bool CheckAndArrangePLY(const std::string& contents, std::string& arranged, std::string& problem);

// A file the toolkit's STL reader would take as binary (its own test on the first bytes) has
// the 84-byte header and the 50 bytes of each triangle its count announces. Files it reads as
// text are left to its reader, which reports their faults by line.
bool CheckSTLFile(const std::string& fileName, std::string& problem);

// The bytes of a Wavefront OBJ file: every "v", "vn" and "vt" line holds only finite numbers
// (at least three for "v" and "vn", one for "vt"), and every "f", "l" and "p" line holds at
// least one index group whose parts are non-zero integers. The toolkit's reader takes a word for
// 0 and stops a file that ends inside a line without a word, and an OBJ file announces no counts,
// so this is the only way its damage shows. Other keywords are left to the reader.
bool CheckOBJ(const std::string& contents, std::string& problem);

// The bytes of a legacy VTK file: its POINTS and its cell sections (VERTICES, LINES, POLYGONS,
// TRIANGLE_STRIPS, in the old single-array layout or with OFFSETS and CONNECTIVITY) hold as many
// numbers as their counts say (in a binary file, as many bytes as the counts and types need),
// and each cell's size fits its section. The toolkit's reader crashes on a file that ends inside
// a cell section and on binary cells that run past their section. The attribute sections are
// left to the reader, which reports their faults.
bool CheckLegacyVTK(const std::string& contents, std::string& problem);

// Every cell of data names points that exist.
bool CheckCellPoints(vtkPolyData* data, std::string& problem);
}

}

#endif
