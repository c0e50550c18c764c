#ifndef TESSELA_VTKPCDREADER_H
#define TESSELA_VTKPCDREADER_H

// vtkPCDReader: reads a point cloud in the PCD format of the Point Cloud Library (versions 0.6
// and 0.7), the format range scanners and their drivers export.
//
// Header: one keyword line each, in any order up to the DATA line, which ends the header; blank
// lines and lines starting with '#' are skipped, a carriage return before the line feed is
// ignored, and unknown keywords are passed over.
//   VERSION 0.7          optional; when present it must be 0.6 or 0.7 (".6"/".7" too).
//   FIELDS x y z ...     required: the field names; x, y and z must be among them.
//   SIZE 4 4 4 ...       required: bytes per value, 1, 2, 4 or 8.
//   TYPE F F F ...       required: F (floating point, 4 or 8 bytes), I (signed) or U (unsigned).
//   COUNT 1 1 1 ...      optional (1 each): values per field.
//   WIDTH w  HEIGHT h    w * h points; HEIGHT > 1 marks an organised (image-like) cloud.
//   POINTS n             n must equal w * h; either side alone sets the other (HEIGHT 1).
//   VIEWPOINT tx ty tz qw qx qy qz   the sensor's position and orientation (a unit quaternion).
//   DATA ascii | binary | binary_compressed
// ascii data hold one point per line, its values separated by white space ("nan" and "inf"
// allowed); blank lines are skipped and lines after the last point are ignored. binary data are
// the points' records one after the other, each the fields' values in FIELDS order in the
// host's (little-endian) byte order. binary_compressed data are a 4-byte compressed size, a
// 4-byte uncompressed size and that many LZF-compressed bytes; uncompressed they hold the
// fields one after the other (all values of the first field, then of the second, ...).
//
// Output: one point per input point whose x, y and z are finite (in an organised cloud the
// missing measurements are NaN points, so they are skipped), with one vertex cell each; when
// normal_x, normal_y and normal_z are all fields, their values as the 3-component double point
// normals "Normals" (as given; a normal that is not finite becomes the zero vector, which marks
// a point without direction); when rgb or rgba is a field (4 bytes, packed 0xAARRGGBB as a
// float's or an integer's bits; in ascii data an integer is taken as the packed value and any
// other number as the float whose bits pack it), the red, green and blue bytes as the point
// scalars "Colors" (3-component unsigned char). Every other field is ignored, padding "_"
// fields included. x, y, z, the normals and the colour must have COUNT 1. When the header has a
// VIEWPOINT line, its seven numbers are kept as the field-data array "SensorViewpoint" (see
// io/PCDFiles.h), whatever they are.
//
// A file with no valid point gives an empty output and succeeds. A malformed header, data
// shorter than the header announces, a value that is not a number, or compressed sizes that do
// not agree fail the request with a toolkit error "<file name>: <reason>", leave the output
// empty and keep the reason for GetFailureReason. Nothing is allocated from a count in the
// header before the file is known to hold that much data.
//
// Properties:
//   FileName  file to read; no default.

#include <vtkPolyDataAlgorithm.h>

#include <string>

namespace tessela
{

class vtkPCDReader : public vtkPolyDataAlgorithm
{
public:
  static vtkPCDReader* New();
  vtkTypeMacro(vtkPCDReader, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetStringMacro(FileName);
  vtkGetStringMacro(FileName);

  // Why the last request failed, without the file name; empty after a request that succeeded.
  const std::string& GetFailureReason() const { return this->FailureReason; }

  vtkPCDReader(const vtkPCDReader&) = delete;
  void operator=(const vtkPCDReader&) = delete;

protected:
  vtkPCDReader();
  ~vtkPCDReader() override;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  char* FileName = nullptr;
  std::string FailureReason;
};

}

#endif
