#pragma once

// A placement transform of the eight Manhattan orientations in 32-bit integer
// arithmetic: (x, y) maps to (a*x + c*y + tx, b*x + d*y + ty). Code k = 0..3
// rotates counter-clockwise by k*90 degrees; 4 + k flips y first. Errors are
// thrown as std::string; a throwing call leaves the object unchanged.
class oaTransform {
public:
    oaTransform() = default;
    oaTransform(int x, int y, double angle, bool mirror);
    oaTransform(const oaTransform&) = default;
    ~oaTransform() = default;

    // angle in degrees, truncated, reduced modulo 360 (keeping its sign) and
    // divided by 90; mirror adds 4. The origin stays.
    void setOrient(double angle, bool mirror);
    int getOrient() const;
    void setOrigin(int x, int y);
    void getOrigin(int& x, int& y) const;
    void transformPoint(int& x, int& y) const;
    // Read from the coefficients, which are public: a cached flag could
    // disagree with them after a direct write.
    bool isIdentity() const
    {
        return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0;
    }

    oaTransform& operator=(const oaTransform&) = default;
    // Afterwards this maps p to this(t(p)).
    oaTransform& operator*=(const oaTransform& t);

    int a = 1, b = 0, c = 0, d = 1;
    int tx = 0, ty = 0;
};
