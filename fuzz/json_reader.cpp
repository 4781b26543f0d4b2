// Feeds arbitrary text to the JSON packet reader: conversion errors are clean failures, anything
// else must not crash.

#include "Protocol/JSONObjectReader.h"
#include "Protocol/JSONObjectWriter.h"
#include "Protocol/Packet.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Quenlor;
    try {
        JSONObjectReader reader(std::string(reinterpret_cast<const char*>(data), size));
        Packet packet;
        packet.readPacket(reader);
        // What was read must also write out again.
        JSONObjectWriter writer;
        packet.writePacket(writer);
        (void)writer.text();
        (void)packet.contentHash();
    } catch (const Poco::Exception&) {
    }
    return 0;
}
