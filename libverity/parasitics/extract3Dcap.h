#pragma once

// Three-dimensional capacitance of a check session's extracted view through
// the field-solver program "fastcap".
//
// An extract3Dcap lives for one extractParasitic3D call: it writes the
// conductors of the extracted view as panel files with an input list
// (setup_files), starts the solver as a separate process (extract), collects
// what the solver prints through its slots, reads the capacitance matrix from
// it (parseCapMatrix) and places one "pcap" instance per matrix entry.
// Conductor 0 is the substrate plane; each net with shapes on a layer that
// has a height and a thickness is one further conductor.
//
// Threads: everything runs on the caller's thread, which must run its event
// loop while the solver works (the process's signals arrive there). The
// files go to TORVO_FASTCAP_WORK_DIR, else to a private temporary folder
// that goes with the object (kept, and named, when TORVO_NO_DELETE_TMPFILES
// is set).

#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <vector>

#include "db_Rect.h"

class QTemporaryDir;
namespace cdb {
class cellView;
class dbObj;
class net;
} // namespace cdb

class extract3Dcap : public QObject {
    Q_OBJECT
public:
    // One box of a conductor in database units, between the layer's height
    // (zLow) and its height plus thickness (zHigh).
    struct condBox {
        cdb::Rect box;
        int32_t zLow = 0;
        int32_t zHigh = 0;
    };

    // Opens the extracted view of the session cell (created when missing);
    // throws a kivException when it cannot.
    extract3Dcap();
    ~extract3Dcap() override;
    extract3Dcap(const extract3Dcap&) = delete;
    extract3Dcap& operator=(const extract3Dcap&) = delete;

    // Writes the input list and the panel files; false, reported, when they
    // could not all be written.
    bool setup_files(const char* substrateNet, const char* groundNet, double tolerance, int order, int depth);
    // Starts the solver; false, reported, when it did not start.
    bool extract();
    // The solver's arguments for the stored tolerance, order and depth.
    QStringList solverArguments() const;
    // Reads the matrix from m_output and places the capacitors.
    void parseCapMatrix();
    void addCap(char* name, cdb::net* plus, cdb::net* minus, double farads, const cdb::Point& at);
    // Where the capacitor between two conductors, or of one to ground, goes.
    cdb::Point capLocation(unsigned a, unsigned b) const;
    cdb::Point groundLocation(unsigned a) const;

    // The panels of the parallelogram P1, P2, P3 (P2 and P3 neighbours of
    // P1), at most m_panelSize on a side; the number written.
    int wrFace(FILE* file, int conductor, const char* layerName, const char* faceName, double x1, double y1,
               double z1, double x2, double y2, double z2, double x3, double y3, double z3);
    // nShort by nLong panels from P1 along the short side (towards S) and the
    // long side (towards L); a non-zero edgeSize puts a ring of cells that
    // wide around them. The number written.
    static int wrQuadCells(FILE* file, int conductor, int nShort, int nLong, double shortSize, double longSize,
                           double edgeSize, double x1, double y1, double z1, double xs, double ys, double zs,
                           double xl, double yl, double zl);
    // The smallest width of an orthogonal polygon or path (0 when none).
    static int minWidth(const cdb::dbObj* object);
    // The boxes of the trapezoids of a polygon or path, appended.
    static void breakIntoTraps(std::list<cdb::Rect>& out, const cdb::dbObj* object);

    // Waits up to msecs for the solver, delivering its signals to the slots
    // without an event loop (for threads that have none).
    void waitForSolver(int msecs);
    // True once the solver's end has been handled (or it never ran).
    bool isDone() const { return m_isDone; }

    double m_tolerance = 0.01;
    int m_order = -1;
    int m_depth = 0;
    double m_panelSize = 1e-6;
    QString m_workDir;
    cdb::cellView* m_view = nullptr;
    QProcess* m_process = nullptr;
    const char* m_substrateNet = nullptr;
    const char* m_groundNet = nullptr;
    QString m_output;
    QList<const char*> m_netNames;
    QList<QString> m_tempFiles;
    std::vector<std::vector<condBox>> m_conductorBoxes;

public Q_SLOTS:
    void fastcapStarted();
    void fastcapReadStdout();
    void fastcapReadStderr();
    void fastcapFinished(int exitCode, QProcess::ExitStatus status);

private:
    // One flag per run, so that a run started from the event loop of
    // another's wait cannot end that wait.
    bool m_isDone = true;
    std::unique_ptr<QTemporaryDir> m_privateDir;
    // Finished processes, freed with the object rather than inside their own
    // signal.
    std::vector<std::unique_ptr<QProcess>> m_finished;
};

// A box of the substrate plane, in metres.
struct SubsBox {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Appends the substrate panels of box: at most fine plus half the distance
// to the nearest conductor box, never above coarse. Once out holds more
// than limit panels the rest are left out: a trial mesh that is too fine
// is known as such without building all of it.
void meshSubstrate(const SubsBox& box, const std::vector<SubsBox>& conductors, double fine, double coarse,
                   std::vector<SubsBox>& out, size_t limit = SIZE_MAX);
// The orthogonal outline of a polygon or path, compacted counter-clockwise;
// false when there is none.
bool shapeOutline(const cdb::dbObj* object, std::vector<cdb::Point>& out);
