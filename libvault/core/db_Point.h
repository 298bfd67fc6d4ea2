#pragma once

// The integer layout point of the cell database, its double-precision
// companion and the displacement between two points. Plain values; copy
// them freely.
//
// A double becomes a coordinate by one of two rules, and every operation
// says which: rule R rounds half up (floor(v + 0.5)), rule T truncates toward
// zero. Both saturate at the 32-bit limits and give 0 for a NaN.
// Integer coordinate arithmetic wraps as 32-bit two's complement.

#include <QPoint>
#include <QPointF>

#include <cmath>
#include <cstdint>

namespace cdb {

namespace detail {

inline int32_t saturate(double v)
{
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    if (v != v)
        return 0;
    return static_cast<int32_t>(v);
}

inline int32_t wrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t wrapSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t wrapMul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

} // namespace detail

// Rule R: floor(v + 0.5); -2.5 becomes -2, 2.5 becomes 3.
inline int32_t roundHalfUp(double v)
{
    return detail::saturate(std::floor(v + 0.5));
}

// Rule T: the fraction is dropped toward zero.
inline int32_t truncCoord(double v)
{
    return detail::saturate(v);
}

// Whether a coordinate is off a grid of the given pitch (a pitch of 0 means
// no grid). Taken in 64 bits: the lowest int over a pitch of -1 traps in 32.
inline bool offGridCoord(int32_t v, int grid)
{
    return grid != 0 && int64_t(v) % grid != 0;
}

struct Vector {
    double dx = 0.0;
    double dy = 0.0;

    Vector() = default;
    Vector(double dx_, double dy_) : dx(dx_), dy(dy_) {}
};

struct Point;

struct PointF {
    double x = 0.0;
    double y = 0.0;

    PointF() = default;
    PointF(double x_, double y_) : x(x_), y(y_) {}
    inline PointF(const Point& p);

    PointF& operator=(const QPointF& q)
    {
        x = q.x();
        y = q.y();
        return *this;
    }

    bool operator==(const PointF& o) const { return x == o.x && y == o.y; }
    bool operator!=(const PointF& o) const { return !(*this == o); }
    bool operator<(const PointF& o) const { return x < o.x || (x == o.x && y < o.y); }
    bool operator>(const PointF& o) const { return x > o.x || (x == o.x && y > o.y); }

    PointF operator+(const Vector& v) const { return {x + v.dx, y + v.dy}; }
    PointF operator+(const PointF& p) const { return {x + p.x, y + p.y}; }
    PointF operator+(const QPointF& p) const { return {x + p.x(), y + p.y()}; }
    PointF operator-(const Vector& v) const { return {x - v.dx, y - v.dy}; }
    PointF operator-(const QPointF& p) const { return {x - p.x(), y - p.y()}; }
    Vector operator-(const PointF& p) const { return {x - p.x, y - p.y}; }

    PointF& operator+=(double d)
    {
        x += d;
        y += d;
        return *this;
    }
    PointF& operator*=(double f)
    {
        x *= f;
        y *= f;
        return *this;
    }
    PointF& operator*=(int f) { return *this *= static_cast<double>(f); }
    PointF operator*(double f) const { return {x * f, y * f}; }
    PointF operator/(double f) const { return {x / f, y / f}; }
    PointF& operator/=(double f)
    {
        x /= f;
        y /= f;
        return *this;
    }
    PointF& operator+=(const PointF& p)
    {
        x += p.x;
        y += p.y;
        return *this;
    }
    PointF& operator-=(const PointF& p)
    {
        x -= p.x;
        y -= p.y;
        return *this;
    }
    PointF& operator+=(const QPointF& p)
    {
        x += p.x();
        y += p.y();
        return *this;
    }
    PointF& operator-=(const QPointF& p)
    {
        x -= p.x();
        y -= p.y();
        return *this;
    }

    void offset(double dx, double dy)
    {
        x += dx;
        y += dy;
    }
    void offset(const PointF& p) { offset(p.x, p.y); }
    void offset(const QPointF& p) { offset(p.x(), p.y()); }
};

struct Point {
    int32_t x = 0;
    int32_t y = 0;

    Point() = default;
    Point(int32_t x_, int32_t y_) : x(x_), y(y_) {}
    explicit Point(const PointF& p) : x(roundHalfUp(p.x)), y(roundHalfUp(p.y)) {}

    Point& operator=(const QPoint& q)
    {
        x = q.x();
        y = q.y();
        return *this;
    }

    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Point& o) const { return !(*this == o); }
    // Lexicographic: x decides unless equal, then y.
    bool operator>(const Point& o) const { return x > o.x || (x == o.x && y > o.y); }
    bool operator<(const Point& o) const { return o > *this; }

    Point operator+(const Point& p) const { return {detail::wrapAdd(x, p.x), detail::wrapAdd(y, p.y)}; }
    Point operator+(const QPoint& p) const { return *this + Point(p.x(), p.y()); }
    // Each double is rounded by rule R first, then added.
    Point operator+(const Vector& v) const { return *this + Point(roundHalfUp(v.dx), roundHalfUp(v.dy)); }
    Point operator+(const PointF& p) const { return *this + Point(roundHalfUp(p.x), roundHalfUp(p.y)); }
    Point operator-(const Vector& v) const { return Point(*this) -= Point(roundHalfUp(v.dx), roundHalfUp(v.dy)); }
    Point operator-(const QPoint& p) const { return Point(*this) -= Point(p.x(), p.y()); }
    Vector operator-(const Point& p) const
    {
        return {static_cast<double>(detail::wrapSub(x, p.x)), static_cast<double>(detail::wrapSub(y, p.y))};
    }
    Vector operator-(const PointF& p) const { return {x - p.x, y - p.y}; }

    Point& operator+=(const Point& p) { return *this = *this + p; }
    Point& operator-=(const Point& p)
    {
        x = detail::wrapSub(x, p.x);
        y = detail::wrapSub(y, p.y);
        return *this;
    }
    Point& operator+=(const QPoint& p) { return *this += Point(p.x(), p.y()); }
    Point& operator-=(const QPoint& p) { return *this -= Point(p.x(), p.y()); }
    Point& operator+=(int d) { return *this += Point(d, d); }
    Point& operator*=(int f)
    {
        x = detail::wrapMul(x, f);
        y = detail::wrapMul(y, f);
        return *this;
    }
    Point& operator*=(double f) { return *this = *this * f; }
    Point operator*(double f) const { return {roundHalfUp(x * f), roundHalfUp(y * f)}; }
    Point operator/(double f) const { return {roundHalfUp(x / f), roundHalfUp(y / f)}; }
    Point& operator/=(double f) { return *this = *this / f; }

    void offset(int32_t dx, int32_t dy) { *this += Point(dx, dy); }
    void offset(const Point& p) { *this += p; }
    void offset(const QPoint& p) { *this += p; }
};

inline PointF::PointF(const Point& p) : x(p.x), y(p.y) {}

} // namespace cdb
