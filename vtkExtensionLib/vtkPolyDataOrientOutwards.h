#ifndef TESSELA_VTKPOLYDATAORIENTOUTWARDS_H
#define TESSELA_VTKPOLYDATAORIENTOUTWARDS_H

// vtkPolyDataOrientOutwards: turns every connected piece of a polygon surface so that it faces
// the outside of the object, the last step before a surface is written. The winding of a
// reconstructed surface follows the sign of its distance field, and that sign follows whatever
// normals the field was made from, so without this step a convex object can come out inside
// out for viewers, slicers and volume computations.
//
// Pieces are the classes of polygons connected across shared edges; the filter assumes each
// piece is consistently wound (as extraction and remeshing leave it) and only ever reverses a
// whole piece. The rule:
//  - a closed piece (no edge used by a single polygon) encloses positive volume, unless it lies
//    inside an odd number of other closed pieces, where it bounds a cavity (the inner wall of a
//    shell) and encloses negative volume. Nesting is tested by the generalised winding number of
//    the enclosing piece at a point of the inner one.
//  - an open piece faces the side the reference normals call outside: each polygon asks the
//    nearest reference point within SearchRadius of its centroid, and the area-weighted sum of
//    the dot products of polygon and reference normals decides. Reference normals are the point
//    normals of ReferencePolyData ("Normals" when none is active), taken as they are with
//    ReferenceNormalsPointOutwards on and negated with it off.
//  - an open piece without reference points near it faces the side where OutsideFunction grows
//    (FunctionPositiveOutside on) or falls (off): the area-weighted sum of central differences
//    of the function across each polygon decides. Samples where the function reports a value
//    beyond the single-precision range (an implicit volume outside its grid) are ignored.
//  - a piece that none of these decide, or whose measure is exactly zero, keeps its winding.
//
// Output: a copy of the input with the polygons of every reversed piece in reverse order, and
// their point normals ("Normals" point array) and cell normals negated. Vertices, lines and
// strips pass unchanged.
//
// Properties:
//   ReferencePolyData              points with normals that tell outside; none.
//   ReferenceNormalsPointOutwards  whether those normals point to the outside; on.
//   OutsideFunction                implicit function that tells outside where no reference
//                                  point is near; none.
//   FunctionPositiveOutside        whether the function grows towards the outside; on.
//   SearchRadius                   how far from a polygon's centroid a reference point may lie,
//                                  model units; 0 or less: four times the mean edge length.
// Results of the last update: NumberOfPieces, NumberOfClosedPieces, NumberOfReversedPieces.

#include <vtkPolyDataAlgorithm.h>
#include <vtkSmartPointer.h>

class vtkImplicitFunction;

namespace tessela
{

class vtkPolyDataOrientOutwards : public vtkPolyDataAlgorithm
{
public:
  static vtkPolyDataOrientOutwards* New();
  vtkTypeMacro(vtkPolyDataOrientOutwards, vtkPolyDataAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  vtkSetSmartPointerMacro(ReferencePolyData, vtkPolyData);
  vtkGetSmartPointerMacro(ReferencePolyData, vtkPolyData);
  vtkSetMacro(ReferenceNormalsPointOutwards, vtkTypeBool);
  vtkGetMacro(ReferenceNormalsPointOutwards, vtkTypeBool);
  vtkBooleanMacro(ReferenceNormalsPointOutwards, vtkTypeBool);
  vtkSetSmartPointerMacro(OutsideFunction, vtkImplicitFunction);
  vtkGetSmartPointerMacro(OutsideFunction, vtkImplicitFunction);
  vtkSetMacro(FunctionPositiveOutside, vtkTypeBool);
  vtkGetMacro(FunctionPositiveOutside, vtkTypeBool);
  vtkBooleanMacro(FunctionPositiveOutside, vtkTypeBool);
  vtkSetMacro(SearchRadius, double);
  vtkGetMacro(SearchRadius, double);

  vtkGetMacro(NumberOfPieces, vtkIdType);
  vtkGetMacro(NumberOfClosedPieces, vtkIdType);
  vtkGetMacro(NumberOfReversedPieces, vtkIdType);

  vtkPolyDataOrientOutwards(const vtkPolyDataOrientOutwards&) = delete;
  void operator=(const vtkPolyDataOrientOutwards&) = delete;

protected:
  vtkPolyDataOrientOutwards();
  ~vtkPolyDataOrientOutwards() override;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  vtkSmartPointer<vtkPolyData> ReferencePolyData;
  vtkTypeBool ReferenceNormalsPointOutwards = 1;
  vtkSmartPointer<vtkImplicitFunction> OutsideFunction;
  vtkTypeBool FunctionPositiveOutside = 1;
  double SearchRadius = 0.0;

  vtkIdType NumberOfPieces = 0;
  vtkIdType NumberOfClosedPieces = 0;
  vtkIdType NumberOfReversedPieces = 0;
};

}

#endif
