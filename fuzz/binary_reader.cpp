// Feeds arbitrary bytes to the binary packet reader. Whatever reads without error must write
// back and read again to the same packet, in the binary and in the JSON form.

#include "Protocol/BinaryObjectReader.h"
#include "Protocol/BinaryObjectWriter.h"
#include "Protocol/JSONObjectReader.h"
#include "Protocol/JSONObjectWriter.h"
#include "Protocol/Packet.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Quenlor;
    Packet packet;
    try {
        BinaryObjectReader reader(reinterpret_cast<const char*>(data), size);
        packet.readPacket(reader);
    } catch (const Poco::Exception&) {
        return 0;
    }

    std::string bytes;
    BinaryObjectWriter writer(bytes);
    packet.writePacket(writer);
    Packet again;
    BinaryObjectReader reader(bytes);
    again.readPacket(reader);
    if (!(again == packet) || again.contentHash() != packet.contentHash())
        std::abort();

    JSONObjectWriter json;
    packet.writePacket(json);
    Packet fromJson;
    JSONObjectReader jsonReader(json.text());
    fromJson.readPacket(jsonReader);
    if (!(fromJson == packet))
        std::abort();
    return 0;
}
