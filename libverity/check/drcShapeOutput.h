#pragma once

// The output layer of a selecting reporter: made empty (layer number -1)
// with the reporter, freed with it unless takeOutput() handed it over (to the
// result file that stores it). Parts are numbered by the reporter.

class geom_EdgeLayer;
class geom_Net;

class drcShapeOutput {
public:
    drcShapeOutput();
    ~drcShapeOutput();
    drcShapeOutput(const drcShapeOutput&) = delete;
    drcShapeOutput& operator=(const drcShapeOutput&) = delete;
    geom_EdgeLayer* output() const { return m_output; }
    geom_EdgeLayer* takeOutput();
    unsigned nextPart() const { return m_nextPart; }

protected:
    void linkNet(geom_Net* net, unsigned part);
    geom_EdgeLayer* m_output;
    unsigned m_nextPart = 0;

private:
    bool m_owned = true;
};

