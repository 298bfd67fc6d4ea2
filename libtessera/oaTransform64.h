#pragma once

// A placement transform of any angle and magnification in double precision:
// (x, y) maps to (a*x + c*y + tx, b*x + d*y + ty). Note noFlip: false builds
// the mirrored placement (flip about the x axis, then rotate and scale).
// Errors are thrown as std::string.
class oaTransform64 {
public:
    oaTransform64() = default;
    oaTransform64(int x, int y, double angle, double mag, bool noFlip);
    oaTransform64(const oaTransform64&) = default;
    ~oaTransform64() = default;

    // angle in radians
    void setOrient(double angle, double mag, bool noFlip);
    void setOrigin(int x, int y);
    // Coordinates truncated toward zero.
    void getOrigin(int& x, int& y) const;
    void transformPoint(int& x, int& y) const;
    // Read from the coefficients, which are public: a cached flag could
    // disagree with them after a direct write.
    bool isIdentity() const
    {
        return a == 1.0 && b == 0.0 && c == 0.0 && d == 1.0 && tx == 0.0 && ty == 0.0;
    }

    oaTransform64& operator=(const oaTransform64&) = default;
    oaTransform64& operator*=(const oaTransform64& t);

    double a = 1.0, b = 0.0, c = 0.0, d = 1.0;
    double tx = 0.0, ty = 0.0;
};
