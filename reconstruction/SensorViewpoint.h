#ifndef TESSELA_SENSORVIEWPOINT_H
#define TESSELA_SENSORVIEWPOINT_H

// The sensor a single-view scan was taken from: turning an oriented cloud's normals to face it,
// and guessing it for a scan that does not say where it was taken.
//
// Every surface a range or stereo sensor sees faces the sensor, so once the sensor's position is
// known the sign of every normal follows from it, flat parts (a table) included, where the
// geometric vote has no answer.
//
// The guess: such scans are usually stored in the sensor's own frame, so the candidate is the
// origin. It is taken only when the cloud looks like one view from there, and declined (with the
// reason) otherwise:
//  1. the cloud has at least MinimumPointsForViewpoint points;
//  2. the candidate lies outside the cloud's bounding box (a cloud around it, a room scanned from
//     its middle or a closed object around the origin, is declined);
//  3. the cloud fits within a cone of half-angle MaximumViewConeDegrees around the mean direction
//     from the candidate (not counting MaximumShareOutsideCone of stray points);
//  4. lines of sight from the candidate meet the cloud once: a closed object shows a second,
//     hidden layer behind the first along most lines through it; declined when more than
//     MaximumHiddenShare of the points lie behind nearer points in the same direction;
//  5. the surface is not mostly seen edge-on: the median angle between the normals (up to sign)
//     and the lines of sight is below MaximumMedianViewAngleDegrees;
//  6. its curved parts bulge towards the candidate, as the objects in front of a sensor do: when
//     the curved pieces (the cliques of the vote) are mostly concave as seen from the candidate
//     (a bowl seen from its centre), the convex-side rule and the candidate disagree and the
//     guess is declined, leaving the convex side as before.

#include <string>

class vtkPolyData;

namespace tessela
{

// Fewest points from which a viewpoint is guessed.
constexpr int MinimumPointsForViewpoint = 50;
// Widest field of view a single sensor is taken to have, as a half-angle in degrees.
constexpr double MaximumViewConeDegrees = 80.0;
// Share of the points that may lie outside that cone (stray points).
constexpr double MaximumShareOutsideCone = 0.02;
// Largest share of points hidden behind nearer points along the same line of sight: stray points
// in front of the scene and the noise at silhouettes stay well below, a closed object is near
// one half.
constexpr double MaximumHiddenShare = 0.1;
// Largest median angle in degrees between the normals (up to sign) and the lines of sight.
constexpr double MaximumMedianViewAngleDegrees = 75.0;

// The outcome of a guess: Accepted and the position, or the reason it was declined (a phrase
// that completes "the origin is not taken as the sensor position: ").
struct ViewpointEstimate
{
  bool Accepted = false;
  double Position[3] = { 0.0, 0.0, 0.0 };
  std::string Reason;
};

// Tests candidate as the viewpoint of the oriented cloud (points with normals of any sign; the
// scalars, when present, number the pieces whose normals are consistent, as the vote leaves
// them) by the rules above.
ViewpointEstimate EstimateViewpoint(vtkPolyData* orientedCloud, const double candidate[3]);

// Negates the normals of every piece of cloud (points with the same scalar value; the whole
// cloud when it has no scalars) in which more points face away from viewpoint than towards it,
// so that the normals face the sensor. Returns the number of negated normals; a cloud without
// normals is left as it is.
long FaceViewpoint(vtkPolyData* cloud, const double viewpoint[3]);

}

#endif
