#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cdlHash.h"
#include "cdlNetlist.h"

class QFile;

// Hashes std::string and string_view alike, so that a set of names can be
// searched without making a std::string; keyed like the name tables.
struct cdlNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const
    {
        return size_t(cdlHashBytes(name.data(), name.size(), cdlProcessHashKey()));
    }
};

// One hierarchical CDL netlist: read from a file, bound, dumped and written
// flat. One object per run, one thread. Messages go to standard output;
// files that cannot be opened, read or written, an output that is the input
// file and a hierarchy that contains itself are thrown as kivException
// pointers. Names keep the input's bytes exactly.
class io_NetUnroll {
public:
    io_NetUnroll();
    ~io_NetUnroll();
    io_NetUnroll(const io_NetUnroll&) = delete;
    io_NetUnroll& operator=(const io_NetUnroll&) = delete;

    // Reads the netlist and binds every element to its master; true.
    bool read(const char* fileName, const char* topCell);
    // Writes the top cell flat; false when the netlist has no such subcircuit.
    // A failed write throws and removes the partial output file.
    bool write(const char* fileName, const char* topCell, const char* delim);
    // The verbose dump of the top cell's hierarchy.
    void printHierachy(const char* topCell);
    void printDevice(cdlDevice* device);

    // Reading, one logical line at a time (continuations joined).
    void readLine();
    void processLine();
    void processSubCkt();

    // Writing.
    void writeSubCircuitHeader(cdlDevice* device);
    void writeFlatNetlist(cdlDevice* device);
    void writeEndSubCircuit();

    int m_lineNo = 1;
    QString m_line;
    QFile* m_inFile = nullptr;
    QFile* m_outFile = nullptr;
    cdlTable<cdlNet>* m_globals;
    cdlTable<cdlDevice>* m_devices;
    QList<cdlElement*> m_instStack; // innermost first
    const char* m_delim = "/";
    QString m_scale = QStringLiteral("METER");
    QByteArray m_topCell;

private:
    bool atEnd() const;
    // Reads one physical line and appends it to m_line without its newline
    // and its first skip bytes.
    void appendPhysicalLine(qsizetype skip);
    // words are views into m_line.
    void readElementLine(cdlSubckt* subckt, const QList<QStringView>& words);
    // Connects the element to the nets of those names, in order.
    void connect(cdlSubckt* subckt, cdlElement* element, const QList<cdlNameProbe>& nets);
    // Sets the element's parameters to params, sharing the storage of an
    // equal list read before.
    void setParams(cdlElement* element, const QList<QStringView>& params);
    // The netlist's one copy of a master name.
    const char* masterName(QStringView name);
    const char* masterName(const char* name);
    cdlDevice* findOrAddDevice(const char* name, cdlDevice::NameKind kind);
    void setPinInfo(cdlSubckt* subckt);
    void discardDuplicate(cdlSubckt* duplicate);
    void bindInstances();

    // The top cell as a subcircuit, or null after reporting why not.
    cdlSubckt* topSubckt(const char* topCell);
    void writeLeaf(cdlElement* element);
    void appendNetReference(std::string& line, const cdlInstPin* connection) const;
    // Gathers m_globalNamed; isGlobalNamed() searches it.
    void collectGlobalNamed();
    bool isGlobalNamed(const cdlNet* net) const;
    void printSubcktDump(cdlSubckt* root);
    void printSubcktHead(cdlSubckt* subckt);
    void printElement(const cdlElement* element);
    // Throws when subckt is already being expanded: the hierarchy contains itself.
    void enterSubckt(cdlSubckt* subckt, cdlElement* instance);
    // Throws when fileName names the open input file (by device and inode).
    void refuseInput(const char* fileName) const;
    void put(const std::string& text);
    void flushOutput();
    // Closes the output; a failure to write it throws.
    void finishOutput();
    // Closes the output after a failure and removes a partial regular file.
    void discardOutput();
    [[noreturn]] void throwWriteFailure() const;

    // Every name of the netlist's records.
    cdlNameStore m_names;
    std::unordered_set<const cdlSubckt*> m_expanding;
    // The nets whose name is a global net's, sorted by address.
    std::vector<const cdlNet*> m_globalNamed;
    // Every distinct parameter list read so far, by a keyed hash of its
    // words: most devices of a netlist repeat a few lists, which are then
    // held once.
    std::unordered_multimap<size_t, QStringList> m_paramLists;
    // Every master name read so far; the set's nodes never move, so the
    // names' storage stays where the elements point to it.
    std::unordered_set<std::string, cdlNameHash, std::equal_to<>> m_masterNames;
    // The bytes of the physical line being read, reused from line to line.
    QByteArray m_lineBytes;
    // The words of the element line being read, reused from line to line.
    QList<QStringView> m_words;
    // The net names of the element line being read as Latin-1 C strings, one
    // after the other, and their probes; reused from line to line.
    QByteArray m_netNames;
    QList<cdlNameProbe> m_netProbes;
    // The nets of the element line being read, reused from line to line.
    std::vector<cdlNet*> m_lineNets;
    std::string m_outBuffer;
};

// Splits at runs of white space, dropping empty parts.
QStringList cdlWords(const QString& line);
// The same words as views into line, replacing the contents of words.
void cdlWordViews(QStringView line, QList<QStringView>& words);
