#ifndef TESSELA_VTKPCDWRITER_H
#define TESSELA_VTKPCDWRITER_H

// vtkPCDWriter: writes the points of poly-data as a PCD 0.7 point cloud that vtkPCDReader and
// the Point Cloud Library read:
//
//   # .PCD v0.7 - Point Cloud Data file format
//   VERSION 0.7
//   FIELDS x y z [normal_x normal_y normal_z] [rgb]
//   SIZE 4 ...   TYPE F ...   COUNT 1 ...
//   WIDTH <n>
//   HEIGHT 1
//   VIEWPOINT tx ty tz qw qx qy qz
//   POINTS <n>
//   DATA binary | ascii
//
// then the n points. The normals are written when the point data have 3-component normals, the
// colours when the point scalars are unsigned chars of 3 or 4 components (red, green and blue
// packed as 0xFFRRGGBB, the layout of PCL's coloured point types, in the bits of a 4-byte float).
// Every value is written as a 4-byte float, the type of PCL's point types, so coordinates and
// normals round to single precision. VIEWPOINT is the pose stored on the data (io/PCDFiles.h),
// or the identity pose "0 0 0 1 0 0 0". Cells and other arrays are not written.
//
// Binary data are the records in the host's (little-endian) byte order; ascii data hold one
// point per line, each float with 9 significant digits (enough to read back the same float) and
// the packed colour as an unsigned integer.
//
// Properties:
//   FileType  vtkDataWriter's: VTK_BINARY (default here, for size) writes "DATA binary",
//             VTK_ASCII writes "DATA ascii".
// FileName, Write and the error codes are those of vtkTextPolyDataWriter: a writer without input
// points, without a file name or unable to create or fill the file raises a toolkit error, sets
// the error code and Write returns 0. A file left incomplete by a failed write is deleted.

#include "io/vtkTextPolyDataWriter.h"

namespace tessela
{

class vtkPCDWriter : public vtkTextPolyDataWriter
{
public:
  static vtkPCDWriter* New();
  vtkTypeMacro(vtkPCDWriter, vtkTextPolyDataWriter);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkPCDWriter(const vtkPCDWriter&) = delete;
  void operator=(const vtkPCDWriter&) = delete;

protected:
  vtkPCDWriter();
  ~vtkPCDWriter() override = default;

  void WriteText(vtkPolyData* input, TextFileWriting::OutputFile& file) override;
};

}

#endif
