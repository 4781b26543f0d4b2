/*
 * Skips an entry's value through the reader's own virtual reads, so each form keeps its own
 * position. Objects and arrays are walked entry by entry under a Nesting guard, which fails the
 * read past MaxDepth.
 */
#include "Protocol/ObjectReader.h"
#include "Protocol/ObjectWriter.h"

#include <Poco/Exception.h>

#include <string>

namespace Quenlor {

ObjectReader::~ObjectReader() = default;

ObjectReader::Nesting::Nesting(ObjectReader& reader) : _reader(reader)
{
    // The check comes before the increment, so depth never passes MaxDepth.
    if (_reader._depth >= MaxDepth)
        throw Poco::DataFormatException("packet nested deeper than " + std::to_string(MaxDepth) + " levels");
    ++_reader._depth;
}

void ObjectReader::skipValue(int tag)
{
    switch (tag) {
    case TypeTag::Object:
    case TypeTag::Array: {
        Nesting nesting(*this);
        for (;;) {
            const int inner = readTag();
            // Tag 0 ends the structure; the guard's destructor then lowers the depth.
            if (inner == 0)
                return;
            // The name is read and dropped to keep the tag, name, value order.
            readName();
            skipValue(inner);
        }
    }
    case TypeTag::Int: readInt(); return;
    case TypeTag::Bool: readBool(); return;
    case TypeTag::String: readString(); return;
    case TypeTag::Binary: readBinary(); return;
    case TypeTag::Byte: readByte(); return;
    case TypeTag::Double: readDouble(); return;
    default: return;   // End, Root, the JSON form's scalars and unknown tags carry no value
    }
}

} // namespace Quenlor
