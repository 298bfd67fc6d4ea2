#pragma once

// Shared pieces of the rule-check engine's tests: a session on a fresh cell
// view with its spill files in a private temporary folder, the message log,
// and the embedded interpreter's side (the Python error a call left, and
// Python code run as the host would run a rule deck).

#include <gtest/gtest.h>

#include <Python.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "../libvault/db_testlib.h"
#include "../libvault/db_testlog.h"
#include "db_CellView.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "drcApi.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"

// The text of the pending Python error (cleared), or "" when none is set.
inline std::string takePyError()
{
    if (!PyErr_Occurred())
        return "";
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    std::string text;
    if (value) {
        if (PyObject* s = PyObject_Str(value)) {
            text = PyUnicode_AsUTF8(s);
            Py_DECREF(s);
        }
    }
    if (type != PyExc_RuntimeError)
        text = "<not a RuntimeError> " + text;
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
    return text;
}

// Runs code in a fresh namespace that holds `globals`; returns the value of
// the variable `result` as a string ("<error>" when the code raised).
inline std::string runPython(const std::string& code, PyObject* extra = nullptr)
{
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    if (extra)
        PyDict_Update(globals, extra);
    PyObject* r = PyRun_String(code.c_str(), Py_file_input, globals, globals);
    std::string out = "<error>";
    if (!r) {
        PyErr_Print();
    } else {
        Py_DECREF(r);
        if (PyObject* v = PyDict_GetItemString(globals, "result")) {
            PyObject* s = PyObject_Str(v);
            out = PyUnicode_AsUTF8(s);
            Py_DECREF(s);
        }
    }
    Py_DECREF(globals);
    return out;
}

// A layer's rings as (part, points) in storage order.
struct ringData {
    int part;
    std::vector<std::pair<int, int>> points;
    bool operator==(const ringData&) const = default;
};
inline std::vector<ringData> ringsOf(const geom_EdgeLayer& layer)
{
    std::vector<ringData> rings;
    for (const auto& r : layer.rings()) {
        ringData d{r.part, {}};
        for (unsigned i = r.first; i <= r.last; ++i)
            d.points.push_back({layer.x[i], layer.y[i]});
        rings.push_back(d);
    }
    return rings;
}

// A box as the ring a layer stores for one part: lower left first, counter-clockwise.
inline ringData partBox(int part, int x1, int y1, int x2, int y2)
{
    return {part, {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}};
}

// Loads a file into a new layer (the file keeps nothing cached afterwards).
inline std::vector<ringData> ringsOf(drcEdgeFile* file)
{
    geom_EdgeLayer layer(-1, 4096, nullptr);
    EXPECT_TRUE(file->load(&layer, false));
    return ringsOf(layer);
}

// A check session on an empty cell view of a fresh library with spill files
// in a private folder; closed and cleaned up with the fixture.
class sessionFixture : public ::testing::Test {
protected:
    sessionFixture()
    {
        qputenv("TORVO_DRC_WORK_DIR", QFile::encodeName(spill.path()));
        lib = new cdb::library("veritylib");
        cv = makeLibCellView(lib, "top");
        geomBegin(cv);
    }
    ~sessionFixture() override
    {
        geomEnd();
        takePyError();
        while (db::m_libs->count() > m_libsBefore)
            db::deleteLib(db::m_libs->head()->m_obj);
        qunsetenv("TORVO_DRC_WORK_DIR");
    }
    QStringList spillFiles() const
    {
        return QDir(spill.path()).entryList(QDir::Files, QDir::Name);
    }
    // A stored polygon layer of the given rings.
    drcEdgeFile* storedLayer(const std::vector<ringData>& rings, short layerNum = -1, efType kind = efPolygons)
    {
        auto* layer = new geom_EdgeLayer(layerNum, 4096, nullptr);
        for (const ringData& r : rings) {
            layer->StartPoly(r.part);
            for (auto [x, y] : r.points)
                layer->AddPoint(x, y);
        }
        auto* file = new drcEdgeFile(uniqueName(), kind);
        g_edgeFiles.push_back(file);
        file->store(layer);
        return file;
    }

    messageLog log;
    QTemporaryDir spill;
    int m_libsBefore = db::m_libs->count();
    cdb::library* lib = nullptr;
    cdb::cellView* cv = nullptr;
};

#include "judge_Regions.h"

// A layer's parts as Boost.Geometry polygons (first ring outer, rest holes).
inline judge::MultiPolygon regionOf(const geom_EdgeLayer& layer)
{
    judge::MultiPolygon m;
    for (const auto& part : layer.parts()) {
        judge::Polygon p;
        for (unsigned r = part.firstRing; r <= part.lastRing; ++r) {
            const auto& ring = layer.rings()[r];
            judge::Ring pts;
            for (unsigned i = ring.first; i <= ring.last; ++i)
                pts.push_back({double(layer.x[i]), double(layer.y[i])});
            if (r == part.firstRing)
                p.outer = pts;
            else
                p.holes.push_back(pts);
        }
        m.push_back(p);
    }
    return m;
}
inline judge::MultiPolygon regionOf(drcEdgeFile* file)
{
    geom_EdgeLayer layer(-1, 4096, nullptr);
    EXPECT_TRUE(file->load(&layer, false));
    return regionOf(layer);
}
// The area where two regions differ (0 when they cover the same points).
inline double differenceArea(const judge::MultiPolygon& a, const judge::MultiPolygon& b)
{
    return judge::area(judge::symDifference(judge::unionOf(a), judge::unionOf(b)));
}
inline judge::Polygon boxPolygon(int x1, int y1, int x2, int y2)
{
    return judge::Polygon{{{double(x1), double(y1)}, {double(x2), double(y1)}, {double(x2), double(y2)},
                           {double(x1), double(y2)}},
                          {}};
}
