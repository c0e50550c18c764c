#ifndef TESSELA_POINTTHINNING_H
#define TESSELA_POINTTHINNING_H

// Thinning of a point cloud to a given spacing for the distance field. Space is cut into cubes of
// side `cellSize` aligned at the smallest coordinates of the points; of the points in one cube
// only the one with the smallest id is kept. The kept ids come in Morton (z-order) order of their
// cubes, so that points near each other in space lie near each other in memory: a k-d tree built
// over them reads each leaf's points from a few cache lines.
//
// Why: a voxel at distance h from a scanned surface with noise of amplitude a must compare every
// point of a disc about sqrt(2 h a) across before it knows its k nearest, and the number of
// points in that disc grows with the density of the scan. A field sampled at voxel size s gains
// nothing from points much closer than s; thinning to a fraction of s bounds the work per voxel
// by the grid, not by the scan.
//
// The result does not depend on the number of threads. A cell size that is not positive (or not
// finite) keeps every point, in Morton order all the same. A cube side smaller than the extent of
// the points divided by 2^21 is raised to that: the Morton code holds 21 bits per axis.

#include <cstdint>
#include <vector>

namespace tessela
{

// Ids (indices into points, which holds x, y, z triples of `count` points, all finite) of the
// points kept, in Morton order of their cubes.
std::vector<std::int64_t> ThinPoints(const double* points, std::int64_t count, double cellSize);

}

#endif
