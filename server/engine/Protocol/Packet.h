#pragma once
// The wire records. Every field is optional (Field<T>); write emits the present fields in the
// order below, read fills them from any order, contentHash tells whether a client's copy is current.
// A record's write and read cover its fields only: the caller opens and closes the structure
// around them, and Packet::writePacket / readPacket add the Root marker.

#include "Protocol/Field.h"
#include "Protocol/ObjectReader.h"
#include "Protocol/ObjectWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Quenlor {

#define QUENLOR_RECORD_OPERATIONS(Record)            \
    void write(ObjectWriter& writer) const;          \
    void read(ObjectReader& reader);                 \
    int32_t contentHash() const;                     \
    bool operator==(const Record& other) const;      \
    bool operator!=(const Record& other) const { return !(*this == other); }

struct KeyValue {
    Field<std::string> key;     // Key
    Field<std::string> value;   // Value

    QUENLOR_RECORD_OPERATIONS(KeyValue)
};

struct Extras {
    Field<std::vector<KeyValue>> values;   // Values

    QUENLOR_RECORD_OPERATIONS(Extras)
};

struct Action {
    Field<std::string> name;          // Name
    Field<std::string> target;        // Target: remote id that runs it; empty means the layout's own remote
    Field<Extras> extras;             // Extras
    Field<std::string> destination;   // Destination
    Field<std::string> help;          // Help
    Field<std::string> returns;       // Returns
    Field<uint8_t> icon;              // Icon

    QUENLOR_RECORD_OPERATIONS(Action)
};

struct Theme {
    Field<std::string> normal;   // Normal
    Field<std::string> active;   // Active
    Field<std::string> focus;    // Focus
    Field<std::string> color;    // Color

    QUENLOR_RECORD_OPERATIONS(Theme)
};

struct Capabilities {
    Field<bool> actions;       // Actions
    Field<bool> sync;          // Sync
    Field<bool> grid;          // Grid
    Field<bool> fast;          // Fast
    Field<bool> loading;       // Loading
    Field<bool> clientNonce;   // ClientNonce
    Field<bool> encryption2;   // Encryption2
    Field<bool> business;      // Business

    // What every connection starts with: all eight present.
    static Capabilities serverDefaults();

    QUENLOR_RECORD_OPERATIONS(Capabilities)
};

struct Control {
    Field<std::string> id;               // ID
    Field<uint8_t> type;                 // Type
    Field<uint8_t> visibility;           // Visibility
    Field<std::string> text;             // Text
    Field<uint8_t> textAlign;            // TextAlign
    Field<std::string> image;            // Image (binary)
    Field<uint8_t> icon;                 // Icon
    Field<uint8_t> weight;               // Weight
    Field<int32_t> progress;             // Progress
    Field<int32_t> progressMax;          // ProgressMax
    Field<std::string> title;            // Title
    Field<uint8_t> sign;                 // Sign
    Field<int32_t> item;                 // Item
    Field<Theme> light;                  // Light
    Field<Theme> dark;                   // Dark
    Field<std::vector<Control>> children;   // Children
    Field<bool> multiLine;               // MultiLine
    Field<bool> checked;                 // Checked
    Field<Action> onAction;              // OnAction
    Field<Action> onChange;              // OnChange
    Field<Action> onDone;                // OnDone
    Field<Action> onUp;                  // OnUp
    Field<Action> onDown;                // OnDown
    Field<std::string> color;            // Color
    Field<std::string> lightColor;       // LightColor
    Field<std::string> darkColor;        // DarkColor
    Field<std::string> hint;             // Hint
    Field<int32_t> index;                // Index
    Field<uint8_t> scroll;               // Scroll
    Field<int32_t> x;                    // X
    Field<int32_t> y;                    // Y
    Field<int32_t> w;                    // W
    Field<int32_t> h;                    // H
    Field<int32_t> r;                    // R
    Field<Action> onTap;                 // OnTap
    Field<Action> onDoubleTap;           // OnDoubleTap
    Field<Action> onHold;                // OnHold
    Field<Action> onFlick;               // OnFlick
    Field<Action> onTouchStart;          // OnTouchStart
    Field<Action> onTouchDelta;          // OnTouchDelta
    Field<Action> onTouchAbs;            // OnTouchAbs
    Field<Action> onTouchEnd;            // OnTouchEnd
    Field<Action> onTouchSize;           // OnTouchSize
    Field<Action> onMultiTap;            // OnMultiTap
    Field<std::string> group;            // Group
    Field<int32_t> order;                // Order
    Field<uint8_t> scale;                // Scale
    Field<Action> onClick;               // OnClick
    Field<Action> onItem;                // OnItem
    Field<Action> onLong;                // OnLong
    Field<Action> onProgress;            // OnProgress
    Field<Action> onStart;               // OnStart
    Field<Action> onStop;                // OnStop
    Field<Action> onCancel;              // OnCancel

    QUENLOR_RECORD_OPERATIONS(Control)
};

struct Layout {
    Field<int32_t> hash;                 // Hash
    Field<uint8_t> orientation;          // Orientation
    Field<Theme> light;                  // Light
    Field<Theme> dark;                   // Dark
    Field<std::vector<Control>> controls;   // Controls
    Field<bool> noScroll;                // NoScroll
    Field<std::string> error;            // Error
    Field<std::vector<Action>> actions;  // Actions
    Field<Action> onLaunch;              // OnLaunch
    Field<Action> onVolumeUp;            // OnVolumeUp
    Field<Action> onVolumeDown;          // OnVolumeDown
    Field<Action> onResume;              // OnResume
    Field<Action> onPause;               // OnPause
    Field<std::string> color;            // Color
    Field<std::string> lightColor;       // LightColor
    Field<std::string> darkColor;        // DarkColor
    Field<Control> root;                 // Default: the root control
    Field<std::string> id;               // ID: the remote id
    Field<Action> onOrientation;         // OnOrientation
    Field<Action> onGravity;             // OnGravity

    QUENLOR_RECORD_OPERATIONS(Layout)
};

struct RemoteInfo {
    Field<std::string> id;             // ID
    Field<std::string> name;           // Name
    Field<std::string> description;    // Description
    Field<std::string> author;         // Author
    Field<std::string> icon;           // Icon (binary: image bytes)
    Field<std::string> guid;           // Guid
    Field<bool> hidden;                // Hidden
    Field<std::string> friendlyName;   // FriendlyName
    Field<std::string> source;         // Source
    Field<bool> detected;              // Detected
    Field<std::vector<Action>> actions;   // Actions

    QUENLOR_RECORD_OPERATIONS(RemoteInfo)
};

struct RemoteList {
    Field<int32_t> hash;                       // Hash
    Field<std::vector<RemoteInfo>> remotes;    // Remotes

    QUENLOR_RECORD_OPERATIONS(RemoteList)
};

struct Packet {
    Field<std::string> id;                 // ID: the remote a request is about
    Field<uint8_t> action;                 // Action: an ActionCode
    Field<uint8_t> security;               // Security: a SecurityCode
    Field<std::string> password;           // Password: nonce or password proof
    Field<Layout> layout;                  // Layout
    Field<RemoteList> remotes;             // Remotes
    Field<bool> keepAlive;                 // KeepAlive
    Field<int32_t> version;                // Version
    Field<std::string> session;            // Session: the connection id as text
    Field<Capabilities> capabilities;      // Capabilities
    Field<std::vector<Layout>> layouts;    // Layouts
    Field<int32_t> hash;                   // Hash: combined hash of the remote list and all layouts
    Field<int32_t> pid;                    // PID
    Field<int32_t> hops;                   // Hops: carried and copied, never interpreted
    Field<std::string> source;             // Source
    Field<std::string> destination;        // Destination
    Field<uint8_t> request;                // Request
    Field<uint8_t> response;               // Response
    Field<Action> run;                     // Run
    Field<std::string> platform;           // Platform

    // The whole packet: Root, the present fields, End.
    void writePacket(ObjectWriter& writer) const;
    // Consumes the Root tag (not checked), then the fields up to End.
    void readPacket(ObjectReader& reader);

    QUENLOR_RECORD_OPERATIONS(Packet)
};

#undef QUENLOR_RECORD_OPERATIONS

// The hash of a text: h = (h * 1000003) XOR byte, over signed bytes, wrapping at 32 bits.
int32_t stringHash(const std::string& text);

} // namespace Quenlor
