// Writes seed layer-properties files for the techLoadLyp fuzz target. The
// system has no writer of this format; the files are composed here with
// Qt's XML writer in the shape the reader expects.

#include <QFile>
#include <QXmlStreamWriter>

#include <string>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    struct entry {
        const char* name;
        const char* colour;
        const char* source;
        const char* visible;
        const char* transparent;
        const char* width;
    };
    // The entries differ in form as well as in value: colours in hex and by name, sources with and
    // without an "@" part, and booleans in three spellings.
    const entry entries[] = {{"M1 (31/0)", "#0000ff", "31/0@1", "true", "false", "1"},
                             {"poly", "#ff0000", "10/0", "false", "true", "2"},
                             {"via1", "red", "51/3@2", "True", "TRUE", "0"}};
    QFile file(QString::fromStdString(std::string(argv[1]) + "/seed.lyp"));
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    QXmlStreamWriter w(&file);
    // Formatting puts line breaks and indentation between the elements, so a reader of the seed
    // also meets text that is only white space.
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement("layer-properties");
    for (const entry& e : entries) {
        w.writeStartElement("properties");
        w.writeTextElement("frame-color", e.colour);
        // Frame and fill share one colour, so an entry needs a single colour field.
        w.writeTextElement("fill-color", e.colour);
        w.writeTextElement("frame-brightness", "0");
        w.writeTextElement("fill-brightness", "0");
        w.writeTextElement("dither-pattern", "I1");
        w.writeTextElement("visible", e.visible);
        w.writeTextElement("transparent", e.transparent);
        w.writeTextElement("width", e.width);
        w.writeTextElement("marked", "false");
        w.writeTextElement("animation", "0");
        w.writeTextElement("name", e.name);
        w.writeTextElement("source", e.source);
        w.writeEndElement();
    }
    // The group is a sibling of the properties elements, still inside the root. Of the two end
    // calls after its members, the first closes the group and the second the root.
    w.writeStartElement("group");
    w.writeTextElement("member", "a");
    w.writeTextElement("member", "b");
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    // QFile buffers its writes, so an error may only show at the flush; it then becomes exit
    // status 1.
    return file.flush() ? 0 : 1;
}
