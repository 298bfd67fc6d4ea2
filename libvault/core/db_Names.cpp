/*
 * Translates between the database's small enumerations and their names, parses numbers with
 * suffixes, and computes colours and label boxes for display. The enumeration functions index
 * parallel tables, so the table order is tied to the enumerator values. The number parsers share
 * scaledValue, which strips suffixes before converting, and report bad text through db::error,
 * which itself throws when no log callback is set. The date stamp and some short purpose names
 * live in static buffers shared by all callers.
 */
#include "db_Names.h"

#include <QApplication>
#include <QMainWindow>
#include <QProgressBar>
#include <QRegularExpression>

#include <cmath>
#include <cstring>
#include <ctime>

#include "db_Properties.h"
#include "db_Registry.h"
#include "kiv_exception.h"

namespace {

// Indexed by orient_t, as are the two tables below and both dimensions of s_solve; a change of
// order in one has to be made in all.
const char* const s_orientNames[] = {"R0", "R90", "R180", "R270", "MX", "MXR90", "MY", "MYR90"};
const char* const s_defOrientNames[] = {"N", "W", "S", "E", "FS", "FW", "FN", "FE"};
// Mirrored orientations keep only an angle: MX and MY both give 180, so the mirroring cannot be
// recovered from the result.
const int s_orientDegrees[] = {0, 90, 180, 270, 180, 90, 180, 90};

// Row o, column target: what follows o to give target.
const orient_t s_solve[8][8] = {
    {R0, R90, R180, R270, MX, MXR90, MY, MYR90},
    {R270, R0, R90, R180, MXR90, MY, MYR90, MX},
    {R180, R270, R0, R90, MY, MYR90, MX, MXR90},
    {R90, R180, R270, R0, MYR90, MX, MXR90, MY},
    {MX, MXR90, MY, MYR90, R0, R90, R180, R270},
    {MXR90, MY, MYR90, MX, R270, R0, R90, R180},
    {MY, MYR90, MX, MXR90, R180, R270, R0, R90},
    {MYR90, MX, MXR90, MY, R90, R180, R270, R0},
};

// The index is 3 * column + row, with rows top, centre, bottom and columns left, centre, right.
// translateAlign depends on this layout, and the American names follow the same order.
const char* const s_alignNames[] = {"topLeft",     "centreLeft",   "bottomLeft",
                                    "topCentre",   "centreCentre", "bottomCentre",
                                    "topRight",    "centreRight",  "bottomRight"};
const char* const s_alignAmerican[] = {"upperLeft",   "centerLeft",   "lowerLeft",
                                       "upperCenter", "centerCenter", "lowerCenter",
                                       "upperRight",  "centerRight",  "lowerRight"};

const char* const s_viewTypeNames[] = {"maskLayout", "schematic",  "symbol",
                                       "abstract",   "autoLayout", "verilog"};

unsigned char s_dateStamp[6];
char s_shortName[4];

// The caller passes its own line so that the exception points there and not at this helper. Being
// noreturn, it lets the parsers end without a return value.
[[noreturn]] void unreachable(unsigned long line)
{
    kivThrow("Hit unreachable code! ", "db_Utils", line);
}

} // namespace

const char* getOrient(orient_t o)
{
    // The unsigned cast turns negative values into large ones, so a single comparison rejects both
    // ends of the range.
    return unsigned(o) < 8 ? s_orientNames[o] : nullptr;
}

const char* getDEFOrient(orient_t o)
{
    return unsigned(o) < 8 ? s_defOrientNames[o] : nullptr;
}

int orientToDegrees(orient_t o)
{
    return unsigned(o) < 8 ? s_orientDegrees[o] : 0;
}

orient_t setOrient(const char* name)
{
    // Null becomes the empty string, which matches no name and so ends in the throw.
    const char* text = name ? name : "";
    for (unsigned i = 0; i < 8; ++i)
        if (std::strcmp(text, s_orientNames[i]) == 0)
            return orient_t(i);
    unreachable(__LINE__);
}

orient_t findOrient(orient_t o, orient_t target)
{
    if (unsigned(o) > 7 || unsigned(target) > 7)
        return R0;
    // For o = R90 and target = R180, row 1, column 2 holds R90: a further quarter turn completes
    // the half turn. The diagonal is R0 throughout.
    return s_solve[o][target];
}

const char* getPresentation(db_TextAlign a)
{
    return unsigned(a) < 9 ? s_alignNames[a] : nullptr;
}

db_TextAlign setPresentation(const char* name)
{
    const char* text = name ? name : "";
    for (int i = 0; i < 9; ++i)
        if (std::strcmp(text, s_alignNames[i]) == 0 || std::strcmp(text, s_alignAmerican[i]) == 0)
            return db_TextAlign(i);
    unreachable(__LINE__);
}

db_viewType getViewTypeByName(const char* name)
{
    if (!name)
        return maskLayout;
    for (int i = 0; i < 6; ++i)
        if (std::strcmp(name, s_viewTypeNames[i]) == 0)
            return db_viewType(i);
    // Unknown names give the same answer as a real maskLayout, so a caller cannot tell the two
    // apart from the result.
    return maskLayout;
}

unsigned char* db_DateTime()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int year = local.tm_year + 1900;
    // 1999 is stored as 99 and 2024 as 24, so that the year fits one byte.
    s_dateStamp[0] = uint8_t((year < 2000 ? year - 1900 : year - 2000) & 0xff);
    // tm_mon counts from 0, while the stamp holds 1 for January.
    s_dateStamp[1] = uint8_t(local.tm_mon + 1);
    s_dateStamp[2] = uint8_t(local.tm_mday);
    s_dateStamp[3] = uint8_t(local.tm_hour);
    s_dateStamp[4] = uint8_t(local.tm_min);
    s_dateStamp[5] = uint8_t(local.tm_sec);
    return s_dateStamp;
}

int dbRound(double v)
{
    // The conversion truncates towards zero, so the half is added away from zero: 2.5 becomes 3
    // and -2.5 becomes -3.
    return int(v >= 0 ? v + 0.5 : v - 0.5);
}

char* dbStrdup(const char* s)
{
    return kivStrdup(s);
}

const char* shortLyrName(const char* purpose)
{
    if (!purpose)
        return "n/a";
    static const struct {
        const char* name;
        const char* shortName;
    } fixed[] = {{"drawing", "dwg"}, {"dummy", "dm"},  {"boundary", "bnd"},
                 {"blockage", "blk"}, {"text", "txt"}};
    for (const auto& f : fixed)
        if (std::strcmp(purpose, f.name) == 0)
            return f.shortName;
    // One digit from 1 to 9 has to end the name: drawing3 gives dr3 and dummy2 gives dm2, while
    // drawing10 falls through to the plain cut and gives dra. The character after the digit is
    // read only once the digit is confirmed, which keeps the read within the string.
    for (const char* family : {"drawing", "dummy"}) {
        size_t n = std::strlen(family);
        if (std::strncmp(purpose, family, n) == 0 && purpose[n] >= '1' && purpose[n] <= '9' &&
            purpose[n + 1] == '\0') {
            s_shortName[0] = 'd';
            s_shortName[1] = family[1] == 'r' ? 'r' : 'm';
            s_shortName[2] = purpose[n];
            s_shortName[3] = '\0';
            return s_shortName;
        }
    }
    std::strncpy(s_shortName, purpose, 3);
    // strncpy adds no terminator when the name has three or more characters, so it is set here.
    s_shortName[3] = '\0';
    return s_shortName;
}

namespace {

// Strips the suffixes from text and returns the scale they stand for. A
// suffix letter counts when the text ends with it; then every occurrence of
// it goes. "meg" counts anywhere.
double stripSuffixes(QString& text)
{
    static const struct {
        char letter;
        double scale;
    } suffixes[] = {{'a', 1e-18}, {'f', 1e-15}, {'p', 1e-12}, {'n', 1e-9},
                    {'u', 1e-6},  {'m', 1e-3},  {'k', 1e3}};
    double scale = 1.0;
    auto strip = [&text, &scale](char letter, double value) {
        if (text.endsWith(QChar(letter), Qt::CaseInsensitive)) {
            text.remove(QChar(letter), Qt::CaseInsensitive);
            scale = value;
        }
    };
    for (const auto& s : suffixes)
        strip(s.letter, s.scale);
    // This has to run before g is tried: 1meg ends in g, and stripping that first would leave 1me,
    // which is no number.
    static const QRegularExpression meg("meg", QRegularExpression::CaseInsensitiveOption);
    if (text.contains(meg)) {
        text.remove(meg);
        scale = 1e6;
    }
    strip('g', 1e9);
    return scale;
}

// The value of text after its suffixes are stripped; false when the rest is
// no number.
bool scaledValue(QString& text, double& value)
{
    double scale = stripSuffixes(text);
    bool ok = false;
    value = text.toDouble(&ok) * scale;
    return ok;
}

} // namespace

double getQStringAsFloat(QString& text)
{
    double value = 0;
    if (!scaledValue(text, value)) {
        // The message shows the text as left after stripping, not as the caller passed it.
        db::error("String %s cannot be converted to a float!\n", text.toLatin1().constData());
        return 0;
    }
    return value;
}

double getStringAsFloat(const char* text)
{
    QString copy = QString::fromLatin1(text ? text : "");
    return getQStringAsFloat(copy);
}

double getPropAsFloat(cdb::pListItem* property)
{
    if (!property)
        return 0;
    switch (property->m_type) {
    case cdb::pListItem::Double:
        return property->m_value.d;
    case cdb::pListItem::Int:
        return property->m_value.i;
    case cdb::pListItem::String: {
        // Parsing works on a copy because stripping edits its argument; the stored property keeps
        // its suffix.
        QString text = QString::fromLatin1(property->m_value.s ? property->m_value.s : "");
        double value = 0;
        if (!scaledValue(text, value)) {
            db::error("Property %s cannot be converted to a float!\n",
                      property->m_name ? property->m_name : "");
            return 0;
        }
        return value;
    }
    default:
        unreachable(__LINE__);
    }
}

QColor getColourMap(double value, double min, double max, unsigned alpha, bool logarithmic)
{
    if (value <= min) {
        unsigned half = alpha / 2;
        return half > 255 ? QColor() : QColor(0, 0, 224, int(half));
    }
    double t = logarithmic
                   ? (std::log10(value) - std::log10(min)) / (std::log10(max) - std::log10(min))
                   : (value - min) / (max - min);
    // Not-a-number (a logarithm of a non-positive bound) and ramps running
    // backwards fall outside the bands.
    int g = -1;
    if (!std::isnan(t)) {
        // The ramp has six bands of 256 steps, and the cap at 1 sends values above max to step
        // 1536, the white case. Halfway, t = 0.5 gives 768, which is band 3 with r = 0: pure
        // yellow.
        double scaled = std::trunc(std::min(t, 1.0) * 256 * 6);
        // A logarithmic position below zero is folded to the positive side, so -0.5 also lands on
        // step 768.
        if (logarithmic)
            scaled = std::fabs(scaled);
        if (scaled >= 0)
            g = int(scaled);
    }
    int r = g % 256;
    int red = 0, green = 0, blue = 0;
    // The negative case is tested separately because -1 / 256 is 0 in C++ and would select the
    // first band. It goes to the default, which leaves black.
    switch (g < 0 ? -1 : g / 256) {
    case 0:
        green = r, blue = 255;
        break;
    case 1:
        green = 255, blue = 255 - r;
        break;
    case 2:
        red = r, green = 255;
        break;
    case 3:
        red = 255, green = 255 - r;
        break;
    case 4:
        red = 255, blue = r;
        break;
    case 5:
        red = 255, green = r, blue = 255;
        break;
    case 6:
        red = green = blue = 255;
        break;
    default:
        break;
    }
    if (alpha > 255)
        return QColor();
    return QColor(red, green, blue, int(alpha));
}

void translateAlign(db_TextAlign align, QPoint origin, QRect& box)
{
    unsigned a = unsigned(align);
    if (a > 8)
        return;
    // Both sizes are taken before any edge moves, since setTop and setLeft resize the box and do
    // not shift it. Corners are inclusive, hence the + 1.
    const int w = box.right() - box.left() + 1;
    const int h = box.bottom() - box.top() + 1;
    const int oy = origin.y();
    // With h = 20 and oy = 100 the box spans 100 to 119 for top, 90 to 109 for centre and 80 to 99
    // for bottom.
    switch (a % 3) {
    case 0:
        box.setTop(oy);
        box.setBottom(oy + h - 1);
        break;
    case 1:
        box.setTop(oy - h / 2);
        box.setBottom(oy + h - 1 - h / 2);
        break;
    default:
        box.setTop(oy - h);
        box.setBottom(oy - 1);
        break;
    }
    // Horizontal placement is relative to the box's own left edge; origin.x() is not used.
    if (a >= 3 && a <= 5) {
        box.setLeft(box.left() - w / 2);
        box.setRight(box.right() - w / 2);
    } else if (a >= 6) {
        // The old left edge is saved because the new right edge is derived from it after setLeft
        // has changed it.
        const int x1 = box.left();
        box.setLeft(x1 - w);
        box.setRight(x1 - 1);
    }
}

int translateRotation(orient_t o, QRect& box, unsigned& flags)
{
    flags = Qt::AlignLeft | Qt::AlignTop;
    const int h = box.bottom() - box.top() + 1;
    auto shift = [&box](int dx, int dy) {
        box.setCoords(box.left() + dx, box.top() + dy, box.right() + dx, box.bottom() + dy);
    };
    // The distances are whole text heights. With h = 20, R90 moves the box by (-20, -20) and
    // returns 20, and MX moves it by (0, -40) and returns 40. R0 leaves the box in place yet
    // returns 19.
    switch (o) {
    case R90:
    case MYR90:
        shift(-h, -h);
        return h;
    case R180:
    case MX:
        shift(0, -2 * h);
        return 2 * h;
    case R270:
        shift(h, -h);
        return h;
    case MXR90:
        shift(-h, 0);
        return h;
    case MY:
        shift(0, -h);
        return h;
    default:
        return h - 1;
    }
}

QMainWindow* appWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // The cast gives null for top-level widgets of other kinds, such as dialogs, which are
        // skipped.
        auto* window = qobject_cast<QMainWindow*>(w);
        if (window && window->objectName() == QLatin1String("guiAppWindow"))
            return window;
    }
    return nullptr;
}

void sizeStatusProgressBar(QProgressBar* bar)
{
    if (bar)
        bar->setFixedSize(200, 20);
}
