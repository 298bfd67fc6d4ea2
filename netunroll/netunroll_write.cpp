// Writing the top cell flat, and the verbose dump of the hierarchy.

#include <QFile>
#include <cstdio>
#include <cstring>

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

// A parameter split at "=": its name and its value; null without "=".
struct paramParts {
    QString name;
    QString value;
    bool valid = false;
};

paramParts splitParam(const QString& param)
{
    QStringList parts = param.split(QLatin1Char('='));
    if (parts.size() < 2)
        return {};
    return {parts[0], parts[1], true};
}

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

bool io_NetUnroll::write(const char* fileName, const char* topCell, const char* delim)
{
    m_delim = delim ? delim : "";
    if (m_outFile) {
        flushOutput();
        m_outFile->close();
        delete m_outFile;
    }
    m_outBuffer.clear();
    m_outFile = new QFile(QString::fromUtf8(fileName ? fileName : ""));
    if (!m_outFile->open(QIODevice::WriteOnly | QIODevice::Text)) {
        std::string message = std::string("File cannot be open for write: ") + (fileName ? fileName : "") + "\n";
        kivThrow(kivMakeExceptionToThrow(message.c_str(), "netunroll", 161));
    }
    cdlSubckt* top = topSubckt(topCell);
    if (!top)
        return false;
    std::printf("Writing flat netlist to %s\n", fileName);
    writeSubCircuitHeader(top);
    m_instStack.clear();
    m_expanding.clear();
    writeFlatNetlist(top);
    writeEndSubCircuit();
    flushOutput();
    std::printf("Finished writing netlist.\n");
    return true;
}

void io_NetUnroll::put(const std::string& text)
{
    m_outBuffer += text;
    if (m_outBuffer.size() >= s_flushBytes)
        flushOutput();
}

void io_NetUnroll::flushOutput()
{
    if (m_outFile && m_outFile->isOpen() && !m_outBuffer.empty())
        m_outFile->write(m_outBuffer.data(), qint64(m_outBuffer.size()));
    m_outBuffer.clear();
}

void io_NetUnroll::writeSubCircuitHeader(cdlDevice* device)
{
    std::string text = std::string(".SUBCKT ") + device->m_name;
    int column = 8;
    for (const char* pin : device->m_pinOrder) {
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
    device->m_pins->walk([&](cdlPin* pin) {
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
    if (m_expanding.contains(subckt)) {
        std::string message = std::string("Subcircuit ") + subckt->m_name + " contains itself through instance " +
                              instance->m_name + "\n";
        kivThrow(kivMakeExceptionToThrow(message.c_str(), "netunroll", __LINE__));
    }
    m_expanding.append(subckt);
}

void io_NetUnroll::writeFlatNetlist(cdlDevice* device)
{
    if (!device || !device->isSubCkt())
        return;
    cdlSubckt* subckt = static_cast<cdlSubckt*>(device);
    if (m_instStack.isEmpty())
        m_expanding.append(subckt);
    subckt->m_elements->walk([this](cdlElement* element) {
        m_instStack.prepend(element);
        if (element->m_master && element->m_master->isSubCkt()) {
            cdlSubckt* master = static_cast<cdlSubckt*>(element->m_master);
            enterSubckt(master, element);
            writeFlatNetlist(master);
            m_expanding.removeLast();
        } else if (element->m_master) {
            writeLeaf(element);
        }
        m_instStack.removeFirst();
    });
    if (m_instStack.isEmpty())
        m_expanding.removeLast();
}

// The net as the flat netlist names it: bare at the top and for global
// nets, else the path of instances down to the subcircuit that owns it.
void io_NetUnroll::appendNetReference(std::string& line, const cdlInstPin* connection) const
{
    // Enclosing instances, innermost first, are m_instStack[1 ..]; the path
    // runs outermost first and keeps the first `depth` of them.
    qsizetype depth = m_instStack.size() - 1;
    const cdlNet* net = connection->m_net;
    bool global = m_globals->find(net->m_name) != nullptr;
    if (!global && net->m_pin) {
        const cdlPin* pin = net->m_pin;
        for (qsizetype k = 1; k < m_instStack.size(); ++k) {
            const cdlElement* instance = m_instStack[k];
            const cdlPin* masterPin = instance->m_master->findPin(pin->m_name);
            if (!masterPin || masterPin->m_position >= instance->m_instPins.size())
                break;
            net = instance->m_instPins[masterPin->m_position]->m_net;
            --depth;
            // A global net is one net at every level.
            if (m_globals->find(net->m_name)) {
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
    std::string line = element->m_name;
    for (qsizetype k = m_instStack.size() - 1; k >= 1; --k) {
        line += m_delim;
        line += m_instStack[k]->m_name;
    }
    line += ' ';
    for (const cdlInstPin* connection : element->m_instPins)
        appendNetReference(line, connection);
    if (writesMasterName(element->m_masterName)) {
        line += ' ';
        line += element->m_masterName;
    }
    line += ' ';

    // Values come down one level: a parameter whose value names a parameter
    // of the enclosing instance takes that parameter's value.
    QList<QString> params = element->m_params;
    if (m_instStack.size() >= 2) {
        for (const QString& instanceParam : m_instStack[1]->m_params) {
            paramParts given = splitParam(instanceParam);
            if (!given.valid)
                continue;
            for (QString& param : params) {
                paramParts own = splitParam(param);
                if (own.valid && own.value == given.name) {
                    param = own.name + QLatin1Char('=') + given.value;
                    break;
                }
            }
        }
    }
    for (const QString& param : params) {
        line += ' ';
        line += param.toLatin1().constData();
    }
    line += '\n';
    put(line);
}

void io_NetUnroll::printHierachy(const char* topCell)
{
    cdlSubckt* top = topSubckt(topCell);
    if (!top)
        return;
    m_expanding.clear();
    m_expanding.append(top);
    printSubcktBody(top);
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
    printSubcktBody(static_cast<cdlSubckt*>(device));
}

void io_NetUnroll::printSubcktBody(cdlSubckt* subckt)
{
    std::printf("Pins (in order):");
    int column = 16;
    for (const char* pin : subckt->m_pinOrder) {
        std::printf(" %s", pin);
        column += int(std::strlen(pin)) + 1;
        if (column > s_wrapColumn) {
            std::printf("\n");
            column = 0;
        }
    }
    if (!subckt->m_pinOrder.isEmpty())
        std::printf("\n\n");

    std::printf("Nets:\n");
    column = 5;
    subckt->m_nets->walk([&](cdlNet* net) {
        std::printf(" %s", net->m_name);
        column += int(std::strlen(net->m_name)) + 1;
        if (column > s_wrapColumn) {
            std::printf("\n");
            column = 0;
        }
    });
    std::printf("\n\n");

    std::printf("Elements:\n");
    subckt->m_elements->walk([this](cdlElement* element) {
        std::printf("Element %s\n", element->m_name);
        std::printf("Type %d\n", element->m_type);
        std::printf("Device name %s\n", element->m_masterName);
        if (!element->m_instPins.isEmpty()) {
            std::printf("Inst Pins: \n");
            for (const cdlInstPin* connection : element->m_instPins) {
                std::printf("\tElement name: %s", connection->m_element->m_name);
                std::printf(" Net Name: %s", connection->m_net->m_name);
                std::printf(" Index: %d\n", connection->m_index);
            }
        }
        std::printf("Properties:");
        for (const QString& param : element->m_params)
            std::printf(" %s", param.toLatin1().constData());
        std::printf("\n\n");
        cdlDevice* master = element->m_master;
        if (master && master->isSubCkt()) {
            enterSubckt(static_cast<cdlSubckt*>(master), element);
            printDevice(master);
            m_expanding.removeLast();
        } else {
            printDevice(master);
        }
    });
}
