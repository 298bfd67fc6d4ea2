#pragma once

// Shared by the readers and the writer of the technology text file; not
// exported.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <clocale>
#include <locale.h>

namespace cdb {

class techFile;
class library;

namespace techText {

// Numbers in the file are read and written the C way whatever locale the
// host runs in; the guard switches the calling thread to the C locale for
// the duration of a load or save.
class cLocaleScope {
public:
    cLocaleScope();
    ~cLocaleScope();
    cLocaleScope(const cLocaleScope&) = delete;
    cLocaleScope& operator=(const cLocaleScope&) = delete;

private:
    locale_t m_previous = nullptr;
};

// Splits a statement (UTF-8, ended by its NUL) at runs of the white space
// characters blank, tab, newline, vertical tab, form feed and carriage
// return; each word becomes Latin-1 (characters beyond it become '?').
void splitStatement(const char* text, QList<QByteArray>& words);

// Database units per user unit of the technology's library, 1000 without one.
int dbuPerUU(const techFile& tech);

// What one load keeps besides the technology.
struct loadState {
    loadState(techFile& t, library* l, bool m, bool v, int d)
        : tech(t), lib(l), merge(m), verbose(v), dbu(d)
    {
    }
    techFile& tech;
    library* lib;
    bool merge;
    bool verbose;
    int dbu;
    int layerCount = 0;
    // Multi-part-path rules that this load has already redefined: the first
    // part a load gives a rule replaces the rule's old parts.
    QSet<QByteArray> mppRedefined;
    QList<QByteArray> words;
    // Layers found by name since the last LAYER statement: a lookup scans
    // every slot, and rule statements name the same layers again and again.
    // Only a LAYER statement renames slots, so it empties the cache.
    QHash<QByteArray, short> layerCache;

    int n() const { return int(words.size()); }
    const char* w(int i) const { return words[i].constData(); }
    int line() const;
    // The value of word i as a double, as atof reads it.
    double number(int i) const;
    // value x dbu (x dbu again for areas), truncated or rounded to an int;
    // a product that is not finite or does not fit in an int is reported
    // with the line and gives false.
    bool toDbu(double value, int& out, bool round) const;
    bool toDbuArea(double value, int& out) const;
    // getLayerNum with the reader's "not found" report; -1 when unknown.
    short layer(int nameWord);
};

enum class outcome { next, stop };

// Handlers of the statements that describe layers' rules (keywords 4 to 13,
// 16 to 18 and 20 to 26) and of those that span layers or belong to the
// library (3, 14, 15, 19). The keyword code chooses the handler.
outcome readRuleStatement(loadState& st, int key);
outcome readLibStatement(loadState& st, int key);

} // namespace techText
} // namespace cdb
