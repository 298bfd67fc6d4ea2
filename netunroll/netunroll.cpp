#include "netunroll.h"

#include <QFile>
#include <QVarLengthArray>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kiv_exception.h"
#include "kiv_strings.h"

namespace {

bool isBlank(QChar c)
{
    // The white space of "\s" in a pattern without Unicode properties.
    ushort u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

bool beginsWith(const QString& line, const char* directive)
{
    return line.startsWith(QLatin1String(directive), Qt::CaseInsensitive);
}

// The generic device and the value prefix of a two-terminal (or Q) element.
struct valueKind {
    const char* generic;
    const char* prefix;
};

valueKind valueKindOf(char kind)
{
    switch (kind) {
    case 'r':
        return {"R", "R="};
    case 'c':
        return {"C", "C="};
    case 'l':
        return {"L", "L="};
    case 'd':
        return {"D", "area="};
    default:
        return {"Q", "area="};
    }
}

// The bytes of one physical line, its newline included, replacing what line
// held (its storage is kept from line to line). QIODevice::readLine()
// without a size starts every line with a block of 16 KiB and shrinks it to
// the line: on a netlist of a million lines those blocks, cut between the
// model's small records, leave the heap so fragmented that reading and
// freeing grow faster than the netlist. A line is read here through a small
// buffer on the stack.
void lineBytes(QIODevice& in, QByteArray& line)
{
    char chunk[1024];
    line.truncate(0);
    for (;;) {
        const qint64 n = in.readLine(chunk, qint64(sizeof chunk));
        if (n <= 0)
            break;
        // Text mode drops a carriage return before the newline only when the
        // two arrive in one piece: one that ended a full piece goes here.
        if (n == 1 && chunk[0] == '\n' && line.endsWith('\r'))
            line.chop(1);
        line.append(chunk, qsizetype(n));
        // A full chunk without its newline: the line goes on.
        if (chunk[n - 1] == '\n' || n < qint64(sizeof chunk) - 1)
            break;
    }
}

// A word as the Latin-1 C string of a name, without a heap allocation
// for names of usual length: what QString::toLatin1() gives.
class latin1Name {
public:
    latin1Name() = default;
    explicit latin1Name(QStringView word) { assign(word); }
    void assign(QStringView word)
    {
        const qsizetype n = word.size();
        m_bytes.resize(n + 1);
        const QChar* c = word.constData();
        for (qsizetype i = 0; i < n; ++i)
            m_bytes[i] = c[i].unicode() > 0xff ? '?' : char(c[i].unicode());
        m_bytes[n] = '\0';
    }
    const char* data() const { return m_bytes.constData(); }
    size_t size() const { return size_t(m_bytes.size() - 1); }

private:
    QVarLengthArray<char, 128> m_bytes;
};

// The whole word matches "(^[A-Za-z0-9]+$)": ASCII letters and digits, at
// least one (a word holds no newline for the "$" to stop before).
bool isModelName(QStringView word)
{
    if (word.isEmpty())
        return false;
    for (QChar c : word) {
        const ushort u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')))
            return false;
    }
    return true;
}

bool silentlyUnbound(const char* master)
{
    static const char* const s_generic[] = {"R", "C", "L", "D", "Q", "J"};
    for (const char* name : s_generic) {
        if (kivStrcmp(master, name) == 0)
            return true;
    }
    return false;
}

} // namespace

void cdlWordViews(QStringView line, QList<QStringView>& words)
{
    words.clear();
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && isBlank(line[i]))
            ++i;
        const qsizetype start = i;
        while (i < n && !isBlank(line[i]))
            ++i;
        if (i > start)
            words.append(line.sliced(start, i - start));
    }
}

QStringList cdlWords(const QString& line)
{
    QStringList words;
    qsizetype n = line.size();
    // Counted first, so that the list is allocated once at its size.
    qsizetype count = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (!isBlank(line[i]) && (i == 0 || isBlank(line[i - 1])))
            ++count;
    }
    words.reserve(count);
    qsizetype i = 0;
    while (i < n) {
        while (i < n && isBlank(line[i]))
            ++i;
        qsizetype start = i;
        while (i < n && !isBlank(line[i]))
            ++i;
        if (i > start)
            words.append(line.mid(start, i - start));
    }
    return words;
}

io_NetUnroll::io_NetUnroll() : m_globals(new cdlTable<cdlNet>), m_devices(new cdlTable<cdlDevice>) {}

io_NetUnroll::~io_NetUnroll()
{
    if (m_inFile)
        m_inFile->close();
    delete m_inFile;
    // write() finished or discarded the output; nothing is left to flush.
    if (m_outFile)
        m_outFile->close();
    delete m_outFile;
    m_globals->walk([](cdlNet* net) { delete net; });
    delete m_globals;
    m_devices->walk([](cdlDevice* device) { delete device; });
    delete m_devices;
}

bool io_NetUnroll::atEnd() const
{
    return !m_inFile || m_inFile->atEnd();
}

bool io_NetUnroll::read(const char* fileName, const char* topCell)
{
    m_topCell = QByteArray(topCell ? topCell : "");
    delete m_inFile;
    m_inFile = new QFile(QString::fromUtf8(fileName ? fileName : ""));
    if (!m_inFile->open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::string message = std::string("File cannot be open for read: ") + (fileName ? fileName : "") + "\n";
        kivThrow(kivMakeExceptionToThrow(message.c_str(), "netunroll", 78));
    }
    std::printf("Reading hierarchical netlist from %s\n", fileName);
    do {
        readLine();
        processLine();
    } while (!atEnd());
    bindInstances();
    return true;
}

// One physical line as characters 0 ... 255, one per byte: names written
// back through toLatin1() keep the input's bytes whatever its encoding, so
// two distinct names never become one. A NUL byte would cut a name short
// where it is stored as a C string, so it is refused.
void io_NetUnroll::appendPhysicalLine(qsizetype skip)
{
    QByteArray& bytes = m_lineBytes;
    lineBytes(*m_inFile, bytes);
    if (bytes.contains('\0')) {
        std::string message = "Line " + std::to_string(m_lineNo) + " of " +
                              QFile::encodeName(m_inFile->fileName()).constData() + " holds a NUL byte\n";
        kivThrow(kivMakeExceptionToThrow(message.c_str(), "netunroll", __LINE__));
    }
    // An input of more lines than an int counts (a few GB of newlines) gives
    // every line from there on the last number that can be told.
    if (m_lineNo < std::numeric_limits<int>::max())
        ++m_lineNo;
    // A line holds a newline only as its last byte.
    qsizetype n = bytes.size();
    if (n > 0 && bytes[n - 1] == '\n')
        --n;
    if (n > skip)
        m_line.append(QLatin1String(bytes.constData() + skip, n - skip));
}

void io_NetUnroll::readLine()
{
    // The line's storage is reused: truncated, not released.
    do {
        m_line.truncate(0);
        appendPhysicalLine(0);
    } while (m_line.isEmpty() && !atEnd());

    char next = 0;
    while (m_inFile->peek(&next, 1) == 1 && next == '+')
        appendPhysicalLine(1);
}

void io_NetUnroll::processLine()
{
    if (beginsWith(m_line, "*.scale")) {
        m_line.remove(QLatin1String("*.scale "), Qt::CaseInsensitive);
        QStringList words = cdlWords(m_line);
        if (!words.isEmpty()) {
            QString unit = words.first().toLower();
            if (unit == QLatin1String("micron") || unit == QLatin1String("microns"))
                m_scale = QStringLiteral("MICRON");
            else if (unit == QLatin1String("meter") || unit == QLatin1String("meters") ||
                     unit == QLatin1String("metre") || unit == QLatin1String("metres"))
                m_scale = QStringLiteral("METER");
        }
    }
    for (const char* directive : {"*.global", ".global"}) {
        if (!beginsWith(m_line, directive))
            continue;
        m_line.remove(QLatin1String(directive) + QLatin1Char(' '), Qt::CaseInsensitive);
        for (const QString& word : cdlWords(m_line)) {
            QByteArray name = word.toLatin1();
            if (m_globals->find(name.constData()))
                continue;
            cdlNet* net = new cdlNet(m_names.store(name.constData()));
            m_globals->insert(net);
        }
    }
    if (m_line.startsWith(QLatin1Char('*')))
        return;
    if (beginsWith(m_line, ".subckt"))
        processSubCkt();
}

void io_NetUnroll::processSubCkt()
{
    QStringList words = cdlWords(m_line.mid(8));
    if (words.isEmpty()) {
        std::printf("Empty .subckt ignored at line %d\n", m_lineNo - 1);
        return;
    }
    QByteArray name = words.first().toLatin1();
    std::printf("Reading .subckt %s\n", name.constData());
    cdlSubckt* subckt = new cdlSubckt(name.constData(), &m_names);
    bool duplicate = !m_devices->insert(subckt);
    if (duplicate)
        std::printf("Duplicate definition of %s at line %d ignored, the first one is used\n", name.constData(),
                    m_lineNo - 1);
    // A second definition stays out of the table: it is dropped on every
    // way out, also when a line of it cannot be read.
    struct dropDuplicate {
        io_NetUnroll* netlist;
        cdlSubckt* subckt;
        ~dropDuplicate()
        {
            if (subckt)
                netlist->discardDuplicate(subckt);
        }
    } drop{this, duplicate ? subckt : nullptr};
    for (qsizetype i = 1; i < words.size() && !words[i].contains(QLatin1Char('=')); ++i)
        subckt->addPin(words[i].toLatin1().constData());

    readLine();
    for (;;) {
        if (beginsWith(m_line, ".end") || (m_line.isEmpty() && atEnd()))
            break;
        if (beginsWith(m_line, "*.pininfo"))
            setPinInfo(subckt);
        else
        {
            cdlWordViews(m_line, m_words);
            readElementLine(subckt, m_words);
        }
        if (atEnd())
            break;
        readLine();
    }

    // A pin's net is the local net of its name, wherever in the definition
    // the net first appeared.
    for (unsigned k = 0; k < subckt->pinCount(); ++k) {
        cdlPin* pin = subckt->pinAt(k);
        if (cdlNet* net = subckt->findNet(pin->m_name))
            pin->m_net = net;
    }
}

void io_NetUnroll::setPinInfo(cdlSubckt* subckt)
{
    for (const QString& word : cdlWords(m_line.mid(10))) {
        QStringList parts = word.split(QLatin1Char(':'));
        if (parts.size() < 2)
            continue;
        QByteArray pinName = parts[0].toLatin1();
        cdlPin* pin = subckt->findPin(pinName.constData());
        if (!pin) {
            std::printf("pin %s not found for subckt %s pininfo list\n", pinName.constData(), subckt->m_name);
            continue;
        }
        pin->setDirection(parts[1].toLatin1().constData());
    }
}

// A second definition of a name was read like any other; it is dropped here,
// and the global nets forget its connections and pins. It was read last, so
// its connections are the newest ones of each global net it uses: they are
// taken off the fronts of those lists, at a cost of its own size, whatever
// the size of the global nets or the number of definitions dropped.
void io_NetUnroll::discardDuplicate(cdlSubckt* duplicate)
{
    std::unordered_map<cdlNet*, size_t> taken;
    duplicate->m_elements.walk([&](cdlElement* element) {
        for (unsigned k = 0; k < element->connectionCount(); ++k) {
            cdlNet* net = element->connection(k)->m_net;
            if (duplicate->findNet(net->m_name) != net)
                ++taken[net];
        }
    });
    for (auto [net, count] : taken) {
        net->dropNewest(count);
        if (net->m_pin && duplicate->findPin(net->m_pin->m_name) == net->m_pin)
            net->m_pin = nullptr;
    }
    delete duplicate;
}

cdlDevice* io_NetUnroll::findOrAddDevice(const char* name, cdlDevice::NameKind kind)
{
    if (cdlDevice* device = m_devices->find(name))
        return device;
    cdlDevice* device = new cdlDevice(name, kind, &m_names);
    m_devices->insert(device);
    return device;
}

void io_NetUnroll::connect(cdlSubckt* subckt, cdlElement* element, const QList<cdlNameProbe>& nets)
{
    // Connections are counted in ints (their index on a line too): an
    // element that would pass that (a line or repeated lines of some
    // billion words) is refused.
    if (nets.size() > std::numeric_limits<int>::max() - qsizetype(element->connectionCount())) {
        std::string message = std::string("Element ") + element->m_name + " at line " + std::to_string(m_lineNo - 1) +
                              " has too many connections\n";
        kivThrow(kivMakeExceptionToThrow(message.c_str(), "netunroll", __LINE__));
    }
    m_lineNets.clear();
    for (const cdlNameProbe& name : nets) {
        cdlPin* pin = subckt->m_pins.find(name);
        cdlNet* net = m_globals->find(name);
        // A net named like a pin shares the pin's copy of the name.
        if (!net)
            net = subckt->addNet(name, pin ? pin->m_name : nullptr);
        if (pin) {
            pin->m_net = net;
            net->m_pin = pin;
        }
        m_lineNets.push_back(net);
    }
    element->connect(m_lineNets.data(), unsigned(m_lineNets.size()));
}

void io_NetUnroll::readElementLine(cdlSubckt* subckt, const QList<QStringView>& words)
{
    if (words.isEmpty())
        return;
    char kind = char(words[0][0].toLower().toLatin1());
    if (kind == 0 || !std::strchr("xmrcldq", kind))
        return;

    // Where the nets end and the master's (or value's) word stands.
    qsizetype masterWord = 0;
    qsizetype needed = 0;
    if (kind == 'x') {
        for (qsizetype i = 1; i < words.size(); ++i) {
            if (words[i].contains(QLatin1Char('/')) || i + 1 == words.size() ||
                words[i + 1].contains(QLatin1Char('='))) {
                masterWord = i;
                break;
            }
        }
        bool slashAlone = masterWord > 0 && words[masterWord] == QLatin1String("/");
        needed = slashAlone ? masterWord + 2 : masterWord + 1;
        if (masterWord == 0)
            needed = 2;
    } else {
        masterWord = kind == 'm' ? 5 : kind == 'q' ? 4 : 3;
        needed = masterWord + 1;
    }
    if (words.size() < needed) {
        std::printf("Element %s at line %d has too few words, skipped\n", words[0].toLatin1().constData(),
                    m_lineNo - 1);
        return;
    }

    // Each name is hashed once for all the tables it is looked up in. The
    // look-ups of the line miss the cache independently on a large netlist:
    // their first loads are started together.
    latin1Name elementName(words[0]);
    const cdlNameProbe elementProbe = subckt->m_elements.probe(elementName.data(), elementName.size());
    subckt->m_elements.prefetch(elementProbe);
    qsizetype bytes = 0;
    for (qsizetype w = 1; w < masterWord; ++w)
        bytes += words[w].size() + 1;
    m_netNames.resize(bytes);
    char* to = m_netNames.data();
    for (qsizetype w = 1; w < masterWord; ++w) {
        for (QChar c : words[w])
            *to++ = c.unicode() > 0xff ? '?' : char(c.unicode());
        *to++ = '\0';
    }
    m_netProbes.clear();
    for (qsizetype w = 1, offset = 0; w < masterWord; offset += words[w].size() + 1, ++w) {
        m_netProbes.append(subckt->m_nets.probe(m_netNames.constData() + offset, size_t(words[w].size())));
        subckt->m_nets.prefetch(m_netProbes.back());
    }
    cdlElement* element = subckt->addElem(elementProbe);
    connect(subckt, element, m_netProbes);

    switch (kind) {
    case 'x': {
        qsizetype nameWord = words[masterWord] == QLatin1String("/") ? masterWord + 1 : masterWord;
        element->m_type = cdlTypeX;
        element->setMasterName(masterName(words[nameWord]));
        if (nameWord + 1 < words.size())
            setParams(element, words.sliced(nameWord + 1));
        break;
    }
    case 'm': {
        element->m_type = cdlTypeM;
        latin1Name model(words[5]);
        findOrAddDevice(model.data(), cdlDevice::Model);
        element->setMasterName(masterName(model.data()));
        if (words.size() > 6)
            setParams(element, words.sliced(6));
        break;
    }
    default: {
        element->m_type = kind == 'c' ? cdlTypeC : kind == 'l' ? cdlTypeL : cdlTypeR;
        const QStringView value = words[masterWord];
        // The element's parameters so far (or the value's), then the words
        // after the value; previous and value stay alive while params is used.
        const QStringList previous = element->params();
        QString valueParam;
        QList<QStringView> params;
        if (isModelName(value)) {
            latin1Name model(value);
            findOrAddDevice(model.data(), cdlDevice::Generic);
            element->setMasterName(masterName(model.data()));
            for (const QString& param : previous)
                params.append(param);
        } else {
            valueKind vk = valueKindOf(kind);
            findOrAddDevice(vk.generic, cdlDevice::Generic);
            element->setMasterName(masterName(vk.generic));
            valueParam = value.toString();
            valueParam.remove(QLatin1String(vk.prefix), Qt::CaseInsensitive);
            valueParam.prepend(QLatin1String(vk.prefix));
            params.append(valueParam);
        }
        params += words.sliced(masterWord + 1);
        setParams(element, params);
        break;
    }
    }
}

void io_NetUnroll::setParams(cdlElement* element, const QList<QStringView>& params)
{
    const cdlHashKey& key = cdlProcessHashKey();
    size_t hash = 0;
    for (QStringView param : params)
        hash = hash * 31 + size_t(cdlHashBytes(param.data(), size_t(param.size()) * sizeof(QChar), key));
    if (params.isEmpty()) {
        element->setParams(nullptr);
        return;
    }
    auto [first, last] = m_paramLists.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        const QStringList& known = it->second;
        if (known.size() == params.size() && std::equal(params.begin(), params.end(), known.begin())) {
            element->setParams(&known);
            return;
        }
    }
    QStringList list;
    list.reserve(params.size());
    for (QStringView param : params)
        list.append(param.toString());
    element->setParams(&m_paramLists.emplace(hash, std::move(list))->second);
}

const char* io_NetUnroll::masterName(const char* name)
{
    // Looked up first: emplace() would make a node for every line.
    auto it = m_masterNames.find(std::string_view(name));
    if (it == m_masterNames.end())
        it = m_masterNames.emplace(name).first;
    return it->c_str();
}

const char* io_NetUnroll::masterName(QStringView name)
{
    return masterName(latin1Name(name).data());
}

void io_NetUnroll::bindInstances()
{
    std::printf("Binding instances...\n");
    m_devices->walk([this](cdlDevice* device) {
        if (!device->isSubCkt())
            return;
        static_cast<cdlSubckt*>(device)->m_elements.walk([this](cdlElement* element) {
            element->m_master = m_devices->find(element->m_masterName);
            if (!element->m_master && !silentlyUnbound(element->m_masterName))
                std::printf("Can't find master %s for instance %s\n", element->m_masterName, element->m_name);
        });
    });
}
