/*
 * Supplies the inline vector arithmetic that the mesh code builds on. The binary operators reuse
 * the compound ones, and both length functions go through dot, so a change to either base carries
 * over to them.
 */
#ifndef HMESH_VEC3D_H
#define HMESH_VEC3D_H

#include <cmath>

namespace HMesh
{

/// A point or vector in 3-D, three doubles, with the arithmetic the kernel needs.
struct Vec3d
{
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  constexpr Vec3d() = default;
  constexpr Vec3d(double xValue, double yValue, double zValue) : x(xValue), y(yValue), z(zValue) {}

  // Does no range check: 0 gives x, 1 gives y and any other index gives z.
  double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  Vec3d& operator+=(const Vec3d& o)
  {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  Vec3d& operator-=(const Vec3d& o)
  {
    x -= o.x;
    y -= o.y;
    z -= o.z;
    return *this;
  }
  Vec3d& operator*=(double s)
  {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  Vec3d& operator/=(double s)
  {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }
};

// The left operand is taken by value, so the compound operator changes a copy and the caller's
// vector stays intact.
inline Vec3d operator+(Vec3d a, const Vec3d& b)
{
  return a += b;
}
inline Vec3d operator-(Vec3d a, const Vec3d& b)
{
  return a -= b;
}
inline Vec3d operator-(const Vec3d& a)
{
  return Vec3d(-a.x, -a.y, -a.z);
}
inline Vec3d operator*(Vec3d a, double s)
{
  return a *= s;
}
inline Vec3d operator*(double s, Vec3d a)
{
  return a *= s;
}
inline Vec3d operator/(Vec3d a, double s)
{
  return a /= s;
}
// Exact comparison without a tolerance; a vector holding a NaN is unequal even to itself.
inline bool operator==(const Vec3d& a, const Vec3d& b)
{
  return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator!=(const Vec3d& a, const Vec3d& b)
{
  return !(a == b);
}

inline double dot(const Vec3d& a, const Vec3d& b)
{
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Order matters: (1,0,0) with (0,1,0) gives (0,0,1), and swapping them gives (0,0,-1).
inline Vec3d cross(const Vec3d& a, const Vec3d& b)
{
  return Vec3d(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline double sqr_length(const Vec3d& a)
{
  return dot(a, a);
}
inline double length(const Vec3d& a)
{
  return std::sqrt(dot(a, a));
}

/// a divided by its length; a zero vector is returned unchanged.
inline Vec3d normalize(const Vec3d& a)
{
  // Squares can underflow: (1e-200,0,0) gets length 0 and is returned unchanged, not as a unit
  // vector.
  const double l = length(a);
  return l > 0.0 ? a / l : a;
}

} // namespace HMesh

#endif
