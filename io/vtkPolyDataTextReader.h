#ifndef TESSELA_VTKPOLYDATATEXTREADER_H
#define TESSELA_VTKPOLYDATATEXTREADER_H

// vtkPolyDataTextReader: reads points from a text file of columns, one point per line.
//
// The first line decides the separator (a comma if it holds one, else a semicolon, else a tab,
// else white space) and the number of columns k:
//   3  x y z
//   4  x y z s        (scalar s); for the extensions "bnd" and "pse": label x y z, no scalar
//   6  x y z nx ny nz (normal)
//   7  x y z nx ny nz s
//   9  x y z nx ny nz r g b, colours in 0..1 stored as bytes in "Colors"
// Reading goes on line by line while a line has exactly k numbers. With a separator each piece
// converts like C's atof (an empty piece is 0); with white space numbers are taken until the
// first word that is not one. In a "pse" file a line holding the letter 'n' ends the reading.
// Normals are normalised (a zero normal stays zero); with nine columns a single all-zero normal
// drops the normals of the whole file, since such files mark points without normals that way.
//
// Every point gets a vertex cell. Failures (no file name, unreadable file, a column count other
// than 3, 4, 6, 7 or 9, a number that is not finite, no point read) set ReadError, raise a
// toolkit error where they have something to say, and leave the output empty.
//
// Properties:
//   FileName   file to read; no default.
//   ReadError  (read only) 1 when the last request failed, else 0; cleared by every request.

#include "io/vtkTextPolyDataReader.h"

namespace tessela
{

class vtkPolyDataTextReader : public vtkTextPolyDataReader
{
public:
  static vtkPolyDataTextReader* New();
  vtkTypeMacro(vtkPolyDataTextReader, vtkTextPolyDataReader);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkGetMacro(ReadError, int);

  vtkPolyDataTextReader(const vtkPolyDataTextReader&) = delete;
  void operator=(const vtkPolyDataTextReader&) = delete;

protected:
  vtkPolyDataTextReader() = default;
  ~vtkPolyDataTextReader() override = default;

  // Reads, and sets ReadError from the outcome.
  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  int ReadText(std::istream& file, vtkPolyData* output) override;

  int ReadError = 0;
};

}

#endif
