// The packet codec on the two packets that matter: the 60-byte handshake and a full-sync answer
// (20 layouts of 40 controls), plain and encrypted, against raw AES-256-CBC over the same bytes.

#include "Protocol/BinaryObjectWriter.h"
#include "Protocol/Codes.h"
#include "Protocol/PacketCodec.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <string>

namespace {

using namespace Quenlor;

// Both overrides return the same key text, so the per-connection crypto key and the security
// password agree and a body encoded here decodes with the same object.
class BenchKeys : public PacketKeys {
public:
    std::string getCryptoKeyForConnection(const ConnectionId&) override { return "user" "secret password"; }
    std::string securityPassword() override { return "user" "secret password"; }
};

// Builds the small packet, which sets only a handshake action code, version 10, the fast
// capability and a source name.
Packet handshake()
{
    Packet packet;
    packet.action.set(toByte(ActionCode::Handshake));
    packet.version.set(10);
    packet.capabilities.mutate().fast.set(true);
    packet.source.set("Phone");
    return packet;
}

// Builds an action that carries nothing but its name, for the layout's launch action and each
// control's tap and hold actions.
Action action(const std::string& name)
{
    Action a;
    a.name.set(name);
    return a;
}

// Each of the 20 passes appends one RemoteInfo and one Layout under the same id
// "Unified.Remote<l>", so the remote list and the layout list stay the same length and pair up by
// position.
Packet fullSync()
{
    Packet packet;
    packet.action.set(toByte(ActionCode::FullSync));
    packet.response.set(toByte(ActionCode::FullSync));
    packet.hash.set(123456789);
    packet.source.set("DESKTOP");
    packet.destination.set("Phone");
    RemoteList& remotes = packet.remotes.mutate();
    remotes.hash.set(987654321);
    for (int l = 0; l < 20; ++l) {
        const std::string id = "Unified.Remote" + std::to_string(l);
        RemoteInfo& info = remotes.remotes.mutate().emplace_back();
        info.id.set(id);
        info.name.set("Remote " + std::to_string(l));
        info.description.set("Controls the media player and the volume");
        info.author.set("Quenlor");
        // Each remote carries a 600-byte icon string.
        info.icon.set(std::string(600, '\x5a'));

        Layout& layout = packet.layouts.mutate().emplace_back();
        layout.id.set(id);
        layout.orientation.set(0);
        layout.light.mutate().normal.set("#f0f0f0");
        layout.dark.mutate().normal.set("#202020");
        layout.onLaunch.set(action("launch"));
        Control& root = layout.root.mutate();
        root.type.set(1);
        for (int c = 0; c < 40; ++c) {
            Control& control = root.children.mutate().emplace_back();
            control.id.set("button" + std::to_string(c));
            control.type.set(3);
            control.text.set("Volume up " + std::to_string(c));
            control.icon.set(17);
            control.weight.set(1);
            // The 40 children fill a grid four wide and ten high, for example c = 13 gives x = 1
            // and y = 3.
            control.x.set(c % 4);
            control.y.set(c / 4);
            control.w.set(1);
            control.h.set(1);
            control.color.set("#3366cc");
            control.onTap.set(action("volume_up"));
            control.onHold.set(action("volume_up_repeat"));
        }
        // The hash is taken only after all 40 children are in place, so it covers the finished
        // control tree of this layout.
        layout.hash.set(layout.contentHash());
    }
    return packet;
}

// The function-local statics build each packet once, on first use, and every benchmark shares
// them. Any argument other than 0 selects the full-sync packet.
const Packet& packetFor(int which)
{
    static const Packet small = handshake();
    static const Packet large = fullSync();
    return which == 0 ? small : large;
}

// Google Benchmark divides these totals by the measured time. For example, a 60-byte body over
// 1000 iterations reports 60000 bytes and 1000 items, and body_bytes shows the per-packet size as
// a plain number.
void setRates(benchmark::State& state, std::size_t bytes)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_CodecEncode(benchmark::State& state)
{
    BenchKeys keys;
    const ConnectionId id;
    // range(0) picks the packet, and a nonzero range(1) turns encryption on in the envelope.
    const Envelope env{packetFor(static_cast<int>(state.range(0))), state.range(1) != 0};
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string body = encodePacket(keys, id, env);
        // Every iteration encodes the same envelope, so the size kept from the last one is the
        // size of all of them.
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    setRates(state, bytes);
}

void BM_CodecDecode(benchmark::State& state)
{
    BenchKeys keys;
    const ConnectionId id;
    const Envelope env{packetFor(static_cast<int>(state.range(0))), state.range(1) != 0};
    // The body is encoded once, outside the loop, so only decoding is timed.
    const std::string body = encodePacket(keys, id, env);
    for (auto _ : state) {
        DecodedPacket decoded = decodePacket(keys, body.data(), body.size());
        benchmark::DoNotOptimize(&decoded);
    }
    setRates(state, body.size());
}

// The floor: AES-256-CBC through OpenSSL EVP over the packet's binary form, with a fresh key
// and context each time as the codec has.
void BM_CodecRawAes(benchmark::State& state)
{
    std::string plain;
    BinaryObjectWriter writer(plain);
    // The packet's binary form, the input that the cipher runs over below.
    packetFor(static_cast<int>(state.range(0))).writePacket(writer);
    const bool encrypt = state.range(1) != 0;
    unsigned char key[32];
    unsigned int keyLength = 0;
    const std::string keyText = "user" "secret password";
    // A SHA-256 digest of the key text gives the 32 bytes that AES-256 needs. It is derived once,
    // before the timed loop.
    EVP_Digest(keyText.data(), keyText.size(), key, &keyLength, EVP_sha256(), nullptr);
    std::string input = plain;
    if (!encrypt) {   // decryption runs over the encrypted form
        // CBC with EVP's default padding adds 1 to 16 bytes, so plain.size() + 16 always fits. The
        // string is cut to the real length a + b afterwards, for example 100 plain bytes seal to
        // 112.
        std::string sealed(plain.size() + 16, '\0');
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int a = 0, b = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, packetInitialisationVector());
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&sealed[0]), &a,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
        EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&sealed[0]) + a, &b);
        EVP_CIPHER_CTX_free(ctx);
        sealed.resize(static_cast<std::size_t>(a + b));
        input = sealed;
    }
    // The output buffer is allocated once, outside the loop, with a spare block for padding, so
    // allocation is not part of the timing.
    std::string out(input.size() + 16, '\0');
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int a = 0, b = 0;
        // The last argument selects the direction: 1 encrypts the plain form, 0 decrypts the
        // sealed form made above.
        EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, packetInitialisationVector(), encrypt ? 1 : 0);
        EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &a,
                         reinterpret_cast<const unsigned char*>(input.data()), static_cast<int>(input.size()));
        EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[0]) + a, &b);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
    // Counted over the body size of the encrypted packet, as the codec's figures are.
    setRates(state, 1 + (plain.size() / 16 + 1) * 16);
}

// Arguments: packet (0 handshake, 1 full sync), encrypted (0/1; for RawAes: 1 encrypt, 0 decrypt).
BENCHMARK(BM_CodecEncode)->ArgNames({"fullsync", "encrypted"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});
// Decoding runs over the same four packet and encryption pairs as encoding, so the two figures
// line up.
BENCHMARK(BM_CodecDecode)->ArgNames({"fullsync", "encrypted"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});
// Here the second argument is the cipher direction rather than an encryption switch.
BENCHMARK(BM_CodecRawAes)->ArgNames({"fullsync", "encrypt"})->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0});

} // namespace
