// Writing the top cell flat, and the verbose dump of the hierarchy.

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "kiv_exception.h"
#include "kiv_strings.h"
#include "netunroll.h"

namespace {

constexpr int s_wrapColumn = 75;
constexpr size_t s_flushBytes = 1 << 16;

bool writesMasterName(const char* master)
{
    return kivStrcmp(master, "R") != 0 && kivStrcmp(master, "C") != 0 && kivStrcmp(master, "L") != 0;
}

// A parameter split at every "=": its name (the first part) and its value
// (the second); invalid without "=". Views into the parameter's text.
struct paramParts {
    QStringView name;
    QStringView value;
    bool valid = false;
};

paramParts splitParam(QStringView param)
{
    const qsizetype first = param.indexOf(QLatin1Char('='));
    if (first < 0)
        return {};
    const qsizetype second = param.indexOf(QLatin1Char('='), first + 1);
    const qsizetype end = second < 0 ? param.size() : second;
    return {param.first(first), param.sliced(first + 1, end - first - 1), true};
}

// The parameter's characters as Latin-1 bytes, as toLatin1() gives them.
void appendLatin1(std::string& out, QStringView text)
{
    for (QChar c : text)
        out += c.unicode() > 0xff ? '?' : char(c.unicode());
}

// One subcircuit being walked, and where in its elements the walk stands.
struct walkFrame {
    walkFrame(cdlSubckt* s) : subckt(s), elements(s->m_elements) {}
    cdlSubckt* subckt;
    cdlTable<cdlElement>::cursor elements;
};

} // namespace

cdlSubckt* io_NetUnroll::topSubckt(const char* topCell)
{
    cdlDevice* top = m_devices->find(topCell);
    if (!top) {
        std::printf("Can't find top cell %s in netlist!\n", topCell);
        return nullptr;
    }
    if (!top->isSubCkt()) {
        std::printf("Top cell %s is a device, not a subcircuit!\n", topCell);
        return nullptr;
    }
    return static_cast<cdlSubckt*>(top);
}

// Writing the flat netlist over the hierarchical one would destroy the
// input, and with an unknown top cell leave it empty: refused before the
// output is opened. Another spelling or a hard link is the same file.
void io_NetUnroll::refuseInput(const char* fileName) const
{
    if (!m_inFile || !m_inFile->isOpen())
        return;
    struct stat in;
    struct stat out;
    if (fstat(m_inFile->handle(), &in) != 0 || stat(fileName, &out) != 0)
        return;
    if (in.st_dev != out.st_dev || in.st_ino != out.st_ino)
        return;
    std::string message = std::string("Output file ") + fileName + " is the input netlist " +
                          QFile::encodeName(m_inFile->fileName()).constData() + ", nothing written\n";
    kivThrow(kivMakeExceptionToThrow(message.c_str(), "netunroll", __LINE__));
}

bool io_NetUnroll::write(const char* fileName, const char* topCell, const char* delim)
{
    m_delim = delim ? delim : "";
    if (m_outFile) {
        m_outFile->close();
        delete m_outFile;
        m_outFile = nullptr;
    }
    m_outBuffer.clear();
    const char* name = fileName ? fileName : "";
    refuseInput(name);
    m_outFile = new QFile(QString::fromUtf8(name));
    // Unbuffered: every write reaches the system at once, so a full disk
    // shows in the write's result and not only when the file is closed.
    if (!m_outFile->open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered)) {
        std::string message = std::string("File cannot be open for write: ") + name + "\n";
        kivThrow(kivMakeExceptionToThrow(message.c_str(), "netunroll", 161));
    }
    cdlSubckt* top = topSubckt(topCell);
    if (!top) {
        finishOutput();
        return false;
    }
    std::printf("Writing flat netlist to %s\n", name);
    // The output goes straight to the system: messages waiting in the
    // console buffer go first, so that an output of /dev/stdout reads in order.
    std::fflush(stdout);
    try {
        writeSubCircuitHeader(top);
        collectGlobalNamed();
        m_instStack.clear();
        m_expanding.clear();
        writeFlatNetlist(top);
        writeEndSubCircuit();
        flushOutput();
        finishOutput();
    } catch (...) {
        // No partial file may pass for a whole netlist.
        discardOutput();
        throw;
    }
    std::printf("Finished writing netlist.\n");
    return true;
}

void io_NetUnroll::put(const std::string& text)
{
    m_outBuffer += text;
    if (m_outBuffer.size() >= s_flushBytes)
        flushOutput();
}

[[noreturn]] void io_NetUnroll::throwWriteFailure() const
{
    std::string message = std::string("Cannot write the flat netlist to ") +
                          QFile::encodeName(m_outFile->fileName()).constData() + ": " +
                          m_outFile->errorString().toLocal8Bit().constData() + "\n";
    kivThrow(kivMakeExceptionToThrow(message.c_str(), "netunroll", __LINE__));
}

void io_NetUnroll::flushOutput()
{
    if (!m_outFile || !m_outFile->isOpen() || m_outBuffer.empty())
        return;
    const qint64 size = qint64(m_outBuffer.size());
    const qint64 written = m_outFile->write(m_outBuffer.data(), size);
    m_outBuffer.clear();
    if (written != size)
        throwWriteFailure();
}

void io_NetUnroll::finishOutput()
{
    if (!m_outFile || !m_outFile->isOpen())
        return;
    m_outFile->close();
    if (m_outFile->error() != QFileDevice::NoError)
        throwWriteFailure();
}

void io_NetUnroll::discardOutput()
{
    m_outBuffer.clear();
    if (!m_outFile)
        return;
    m_outFile->close();
    // The file the name leads to (through links too) is emptied, and a name
    // that is the file itself removed. A device or a pipe named as output
    // stays as it is.
    const QByteArray name = QFile::encodeName(m_outFile->fileName());
    struct stat st;
    if (stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if (truncate(name.constData(), 0) != 0)
        return;
    if (lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode))
        unlink(name.constData());
}

void io_NetUnroll::writeSubCircuitHeader(cdlDevice* device)
{
    std::string text = std::string(".SUBCKT ") + device->m_name;
    int column = 8;
    for (unsigned k = 0; k < device->pinCount(); ++k) {
        const char* pin = device->pinAt(k)->m_name;
        text += ' ';
        text += pin;
        column += int(std::strlen(pin)) + 1;
        if (column > s_wrapColumn) {
            text += "\n+";
            column = 0;
        }
    }
    text += '\n';

    text += "*.PININFO ";
    column = 10;
    device->m_pins.walk([&](cdlPin* pin) {
        text += ' ';
        text += pin->m_name;
        text += ':';
        text += pin->dirAsString();
        column += int(std::strlen(pin->m_name)) + 3;
        if (column > s_wrapColumn) {
            text += "\n*.PININFO ";
            column = 0;
        }
    });
    text += "\n*\n";

    text += "*.SCALE ";
    text += m_scale.toLatin1().constData();
    text += '\n';
    m_globals->walk([&](cdlNet* net) {
        text += ".GLOBAL ";
        text += net->m_name;
        text += '\n';
    });
    text += "\n*\n";
    put(text);
}

void io_NetUnroll::writeEndSubCircuit()
{
    put(".ENDS\n");
}

void io_NetUnroll::enterSubckt(cdlSubckt* subckt, cdlElement* instance)
{
    if (!m_expanding.insert(subckt).second) {
        std::string message = std::string("Subcircuit ") + subckt->m_name + " contains itself through instance " +
                              instance->m_name + "\n";
        kivThrow(kivMakeExceptionToThrow(message.c_str(), "netunroll", __LINE__));
    }
}

// The hierarchy is walked with a stack of its own, not the call stack: a
// chain of many thousand subcircuits is a valid netlist and must not
// overflow the program's stack.
void io_NetUnroll::writeFlatNetlist(cdlDevice* device)
{
    if (!device || !device->isSubCkt())
        return;
    cdlSubckt* root = static_cast<cdlSubckt*>(device);
    const bool outermost = m_instStack.isEmpty();
    if (outermost)
        m_expanding.insert(root);
    std::vector<walkFrame> frames;
    frames.emplace_back(root);
    while (!frames.empty()) {
        walkFrame& frame = frames.back();
        cdlElement* element = frame.elements.next();
        if (!element) {
            cdlSubckt* done = frame.subckt;
            frames.pop_back();
            if (!frames.empty()) {
                // Leaving the instance that expanded this subcircuit.
                m_expanding.erase(done);
                m_instStack.removeFirst();
            }
            continue;
        }
        m_instStack.prepend(element);
        if (element->m_master && element->m_master->isSubCkt()) {
            cdlSubckt* master = static_cast<cdlSubckt*>(element->m_master);
            enterSubckt(master, element);
            frames.emplace_back(master);
            continue;
        }
        if (element->m_master)
            writeLeaf(element);
        m_instStack.removeFirst();
    }
    if (outermost)
        m_expanding.erase(root);
}

// A net is written bare when its name is a global net's: the global nets
// themselves, and local nets named before the .GLOBAL line that named them
// global. They are gathered once, looking the smaller table of each pair up
// in the larger, so that the writer's test of each connection is a search
// among a few pointers rather than a hash of the net's name.
void io_NetUnroll::collectGlobalNamed()
{
    m_globalNamed.clear();
    m_globals->walk([this](cdlNet* net) { m_globalNamed.push_back(net); });
    m_devices->walk([this](cdlDevice* device) {
        if (!device->isSubCkt())
            return;
        const cdlSubckt* subckt = static_cast<const cdlSubckt*>(device);
        if (m_globals->count() <= subckt->m_nets.count()) {
            m_globals->walk([&](cdlNet* global) {
                if (cdlNet* local = subckt->findNet(global->m_name))
                    m_globalNamed.push_back(local);
            });
        } else {
            subckt->m_nets.walk([&](cdlNet* local) {
                if (m_globals->find(local->m_name))
                    m_globalNamed.push_back(local);
            });
        }
    });
    std::sort(m_globalNamed.begin(), m_globalNamed.end());
}

bool io_NetUnroll::isGlobalNamed(const cdlNet* net) const
{
    return std::binary_search(m_globalNamed.begin(), m_globalNamed.end(), net);
}

// The net as the flat netlist names it: bare at the top and for global
// nets, else the path of instances down to the subcircuit that owns it.
void io_NetUnroll::appendNetReference(std::string& line, const cdlInstPin* connection) const
{
    // Enclosing instances, innermost first, are m_instStack[1 ..]; the path
    // runs outermost first and keeps the first `depth` of them.
    qsizetype depth = m_instStack.size() - 1;
    const cdlNet* net = connection->m_net;
    bool global = isGlobalNamed(net);
    if (!global && net->m_pin) {
        const cdlPin* pin = net->m_pin;
        for (qsizetype k = 1; k < m_instStack.size(); ++k) {
            const cdlElement* instance = m_instStack[k];
            // A local net's pin is one of the master's own (the one in the
            // pin order at its place): found without a look-up.
            const cdlDevice* master = instance->m_master;
            const cdlPin* masterPin = unsigned(pin->m_position) < master->pinCount() &&
                                              master->pinAt(unsigned(pin->m_position)) == pin
                                          ? pin
                                          : master->findPin(pin->m_name);
            if (!masterPin || unsigned(masterPin->m_position) >= instance->connectionCount())
                break;
            net = instance->connection(unsigned(masterPin->m_position))->m_net;
            --depth;
            // A global net is one net at every level.
            if (isGlobalNamed(net)) {
                global = true;
                break;
            }
            if (!net->m_pin)
                break;
            pin = net->m_pin;
        }
    }
    line += ' ';
    if (global || depth == 0) {
        line += net->m_name;
        return;
    }
    line += m_delim;
    for (qsizetype k = m_instStack.size() - 1; k > m_instStack.size() - 1 - depth; --k) {
        line += m_instStack[k]->m_name;
        line += m_delim;
    }
    line += net->m_name;
}

void io_NetUnroll::writeLeaf(cdlElement* element)
{
    // Built in place at the end of the output buffer.
    std::string& line = m_outBuffer;
    line += element->m_name;
    for (qsizetype k = m_instStack.size() - 1; k >= 1; --k) {
        line += m_delim;
        line += m_instStack[k]->m_name;
    }
    line += ' ';
    for (unsigned k = 0; k < element->connectionCount(); ++k)
        appendNetReference(line, element->connection(k));
    if (writesMasterName(element->m_masterName)) {
        line += ' ';
        line += element->m_masterName;
    }
    line += ' ';

    // Values come down one level: a parameter whose value names a parameter
    // of the enclosing instance takes that parameter's value.
    // The copy is changed (and so detached) only where a value is replaced.
    QList<QString> params = element->params();
    if (m_instStack.size() >= 2) {
        for (const QString& instanceParam : m_instStack[1]->params()) {
            paramParts given = splitParam(instanceParam);
            if (!given.valid)
                continue;
            for (qsizetype i = 0; i < params.size(); ++i) {
                paramParts own = splitParam(std::as_const(params)[i]);
                if (own.valid && own.value == given.name) {
                    QString replaced = own.name.toString();
                    replaced += QLatin1Char('=');
                    replaced += given.value;
                    params[i] = replaced;
                    break;
                }
            }
        }
    }
    for (const QString& param : std::as_const(params)) {
        line += ' ';
        appendLatin1(line, param);
    }
    line += '\n';
    if (m_outBuffer.size() >= s_flushBytes)
        flushOutput();
}

void io_NetUnroll::printHierachy(const char* topCell)
{
    cdlSubckt* top = topSubckt(topCell);
    if (!top)
        return;
    m_expanding.clear();
    printSubcktDump(top);
    m_expanding.clear();
}

void io_NetUnroll::printDevice(cdlDevice* device)
{
    if (!device)
        return;
    if (!device->isSubCkt()) {
        std::printf("*** Device %s\n", device->m_name);
        return;
    }
    std::printf("*** Cell %s\n", device->m_name);
    printSubcktDump(static_cast<cdlSubckt*>(device));
}

// The dump body of a subcircuit, descending through its whole hierarchy once
// per instance; walked with a stack of its own, as the writer does.
void io_NetUnroll::printSubcktDump(cdlSubckt* root)
{
    const bool inserted = m_expanding.insert(root).second;
    std::vector<walkFrame> frames;
    printSubcktHead(root);
    frames.emplace_back(root);
    while (!frames.empty()) {
        walkFrame& frame = frames.back();
        cdlElement* element = frame.elements.next();
        if (!element) {
            if (frames.size() > 1 || inserted)
                m_expanding.erase(frame.subckt);
            frames.pop_back();
            continue;
        }
        printElement(element);
        cdlDevice* master = element->m_master;
        if (!master)
            continue;
        if (!master->isSubCkt()) {
            std::printf("*** Device %s\n", master->m_name);
            continue;
        }
        cdlSubckt* cell = static_cast<cdlSubckt*>(master);
        enterSubckt(cell, element);
        std::printf("*** Cell %s\n", cell->m_name);
        printSubcktHead(cell);
        frames.emplace_back(cell);
    }
}

void io_NetUnroll::printSubcktHead(cdlSubckt* subckt)
{
    std::printf("Pins (in order):");
    int column = 16;
    for (unsigned k = 0; k < subckt->pinCount(); ++k) {
        const char* pin = subckt->pinAt(k)->m_name;
        std::printf(" %s", pin);
        column += int(std::strlen(pin)) + 1;
        if (column > s_wrapColumn) {
            std::printf("\n");
            column = 0;
        }
    }
    if (subckt->pinCount() > 0)
        std::printf("\n\n");

    std::printf("Nets:\n");
    column = 5;
    subckt->m_nets.walk([&](cdlNet* net) {
        std::printf(" %s", net->m_name);
        column += int(std::strlen(net->m_name)) + 1;
        if (column > s_wrapColumn) {
            std::printf("\n");
            column = 0;
        }
    });
    std::printf("\n\n");
    std::printf("Elements:\n");
}

void io_NetUnroll::printElement(const cdlElement* element)
{
    std::printf("Element %s\n", element->m_name);
    std::printf("Type %d\n", element->m_type);
    std::printf("Device name %s\n", element->m_masterName);
    if (element->connectionCount() > 0) {
        std::printf("Inst Pins: \n");
        for (unsigned k = 0; k < element->connectionCount(); ++k) {
            const cdlInstPin* connection = element->connection(k);
            std::printf("\tElement name: %s", connection->m_element->m_name);
            std::printf(" Net Name: %s", connection->m_net->m_name);
            std::printf(" Index: %d\n", element->lineIndex(k));
        }
    }
    std::printf("Properties:");
    for (const QString& param : element->params())
        std::printf(" %s", param.toLatin1().constData());
    std::printf("\n\n");
}
