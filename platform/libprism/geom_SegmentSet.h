#pragma once

// A set of directed segments (x1, y1) -> (x2, y2), each with a tag (the part
// it came from). A segment of a polygon's boundary has the polygon's
// interior on its left.
//
// normalise() joins segments that lie on one line, run the same way, carry
// the same tag and overlap or touch, and orders the set (tag, line,
// position). intersect and subtract compare segments of the same line and
// direction whatever their tags; the pieces keep this set's tags.

#include <functional>
#include <vector>

class geom_EdgeLayer;

class geom_SegmentSet {
public:
    struct Segment {
        int x1, y1, x2, y2;
        int tag;
    };

    // Zero-length segments are dropped; a negative tag throws.
    void add(int x1, int y1, int x2, int y2, int tag);
    // Every ring edge of the layer (n edges for n >= 3 points, one for 2),
    // tagged with its part.
    void addSegments(const geom_EdgeLayer* layer);
    void normalise();
    void clear() { m_segments.clear(); }

    bool empty() const { return m_segments.empty(); }
    std::size_t size() const { return m_segments.size(); }
    const std::vector<Segment>& segments() const { return m_segments; }
    void forEach(const std::function<void(int x1, int y1, int x2, int y2, int tag)>& fn) const;

    geom_SegmentSet intersect(const geom_SegmentSet& other) const;
    geom_SegmentSet subtract(const geom_SegmentSet& other) const;
    // This set's segments that share length with a segment of other running
    // the same way, whole.
    geom_SegmentSet sharingLength(const geom_SegmentSet& other) const;

    // Each segment as a two-point part of out with its tag as part id; the
    // net of that part in reporting (when given) is mapped too.
    void report(geom_EdgeLayer* out, const geom_EdgeLayer* reporting) const;
    // Chains of segments with one tag meeting end to start, each as one part
    // of out (a closed chain repeats its first point at the end).
    void reportRuns(geom_EdgeLayer* out, const geom_EdgeLayer* reporting) const;
    // Every ring of the layer as a run: its points, their count and its part.
    static void forEachRun(const geom_EdgeLayer* layer,
                           const std::function<void(const int* xs, const int* ys, unsigned n, int part)>& fn);

private:
    std::vector<Segment> m_segments;
};
