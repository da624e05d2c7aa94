#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "tech/crypt/MpArith.h"
#include "tech/crypt/SecureRandom.h"
#include "tech/storm/StormCommon.h"
#include "tech/storm/StormLabels.h"
#include "tech/storm/tests/StormTestSupport.h"
#include "testing/ExceptionMessage.h"
#include "testing/HeapUsage.h"

namespace {

std::string Hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Two machines over the same secret and nonces, as the two ends hold them.
struct Pair {
    Pair()
    {
        SecureRandomGenerate(secret, sizeof(secret));
        SecureRandomGenerate(nonces.data(), nonces.size());
        client =
            std::make_unique<TStormMachine>(secret, sizeof(secret), nonces.data(), nonces.size());
        server =
            std::make_unique<TStormMachine>(secret, sizeof(secret), nonces.data(), nonces.size());
    }
    uint8_t secret[kStormRSASize];
    TStormNonceHolder nonces;
    std::unique_ptr<TStormMachine> client, server;
};

std::string Drain(TStormRecordWriter& writer, size_t chunk = 7000)
{
    std::string bytes;
    std::vector<uint8_t> buffer(chunk);
    while (writer.Active())
        bytes.append(reinterpret_cast<const char*>(buffer.data()),
                     writer.Fill(buffer.data(), buffer.size()));
    return bytes;
}

// Feeds bytes to the reader in pieces of at most chunk; returns the payloads completed.
std::vector<std::string> FeedAll(TStormRecordReader& reader, std::string bytes, size_t chunk)
{
    std::vector<std::string> payloads;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t n = std::min({chunk, reader.Wanted(), bytes.size() - at});
        reader.Feed(reinterpret_cast<uint8_t*>(bytes.data() + at), n);
        at += n;
        if (reader.Phase() == TStormRecordReader::TPhase::Complete) {
            auto payload = reader.TakePayload();
            payloads.push_back(payload->ReadBlock(payload->Remaining()));
        }
    }
    return payloads;
}

}  // namespace

TEST(StormCommon, LabelsHaveTheirWireLengthsAndDiffer)
{
    const std::set<std::string> labels{kStormClientEncryptionLabel, kStormClientMacLabel,
                                       kStormServerEncryptionLabel, kStormServerMacLabel,
                                       kStormSignatureLabel};
    EXPECT_EQ(labels.size(), 5u);
    EXPECT_EQ(std::strlen(kStormSignatureLabel), 16u);
    EXPECT_EQ(std::strlen(kStormClientEncryptionLabel), 27u);
    EXPECT_EQ(std::strlen(kStormClientMacLabel), 20u);
    EXPECT_EQ(std::strlen(kStormServerEncryptionLabel), 27u);
    EXPECT_EQ(std::strlen(kStormServerMacLabel), 20u);
}

// The key schedule and the MAC rule recomputed from the description with the bare HMAC:
// master = HMAC(nonces, secret); keys = HMAC(master, label); each MAC covers the 8-byte
// counter (0 first) and the ciphertext since the previous MAC.
TEST(StormCommon, KeyScheduleAndMacFollowTheirDefinitions)
{
    Pair pair;
    uint8_t master[20], encKey[20], macKey[20];
    StormHMAC(pair.nonces.data(), 64, pair.secret, 256, master, 20);
    StormHMAC(master, 20, kStormClientEncryptionLabel, 27, encKey, 16);
    StormHMAC(master, 20, kStormClientMacLabel, 20, macKey, 20);

    // The keystream: AES-128 under encKey of the big-endian counter blocks 1, 2, ...
    TRijndael_ECB aes(encKey, 16);
    uint8_t data[40] = {};
    for (int i = 0; i < 40; ++i)
        data[i] = static_cast<uint8_t>(i);
    uint8_t expected[40];
    std::memcpy(expected, data, sizeof(data));
    for (int block = 0; block < 3; ++block) {
        uint8_t counter[16] = {};
        counter[15] = static_cast<uint8_t>(block + 1);
        aes.EncryptBlock(counter);
        for (int i = 0; i < 16 && block * 16 + i < 40; ++i)
            expected[block * 16 + i] ^= counter[i];
    }
    TStormProtector& p = pair.client->ClientOutbound();
    uint8_t run[40];
    std::memcpy(run, data, sizeof(data));
    p.Protect(run, 10);  // the keystream runs on across calls
    p.Protect(run + 10, 30);
    EXPECT_EQ(Hex(run, 40), Hex(expected, 40));

    const auto mac = [&](uint64_t counter, const uint8_t* bytes, size_t n) {
        std::string message(8, '\0');
        for (int i = 0; i < 8; ++i)
            message[i] = static_cast<char>(counter >> (8 * i));
        message.append(reinterpret_cast<const char*>(bytes), n);
        uint8_t out[20];
        StormHMAC(macKey, 20, message.data(), message.size(), out, 20);
        return Hex(out, 20);
    };
    uint8_t got[20];
    p.GetHMAC(got);
    EXPECT_EQ(Hex(got, 20), mac(0, run, 40));
    EXPECT_EQ(p.Counter(), 2u);  // incremented when each MAC begins
    p.Protect(run, 5);
    p.GetHMAC(got);
    EXPECT_EQ(Hex(got, 20), mac(1, run, 5));
    p.GetHMAC(got);
    EXPECT_EQ(Hex(got, 20), mac(2, nullptr, 0));

    // The server's directions have keys of their own.
    uint8_t serverEnc[20];
    StormHMAC(master, 20, kStormServerEncryptionLabel, 27, serverEnc, 16);
    EXPECT_NE(Hex(serverEnc, 16), Hex(encKey, 16));
}

TEST(StormCommon, PaddingIsALengthAndThatManyBytesBelow64)
{
    std::set<int> lengths;
    for (int i = 0; i < 2000; ++i) {
        auto padding = GeneratePadding();
        ASSERT_EQ(padding->Position(), 0);
        const auto* bytes = reinterpret_cast<const uint8_t*>(padding->Memory());
        const int p = bytes[0] | (bytes[1] << 8);
        ASSERT_LE(p, 63);
        ASSERT_EQ(padding->Size(), 2 + p);
        lengths.insert(p);
    }
    EXPECT_EQ(lengths.size(), 64u);  // every length occurs
}

TEST(StormCommon, SameHashComparesAllTwentyBytes)
{
    uint8_t a[20], b[20];
    SecureRandomGenerate(a, 20);
    std::memcpy(b, a, 20);
    EXPECT_TRUE(SameHash(a, b));
    for (int i = 0; i < 20; ++i) {
        b[i] ^= 0x80;
        EXPECT_FALSE(SameHash(a, b)) << "byte " << i;
        b[i] ^= 0x80;
    }
}

// Messages of many sizes written in pieces of every kind and read back in pieces of every
// kind; the MAC counter runs on across messages.
TEST(StormCommon, MessagesRoundTripInAnyPieces)
{
    Pair pair;
    TStormRecordWriter writer(pair.client->ClientOutbound());
    TStormRecordReader reader(pair.server->ClientOutbound(), TStormRole::Server, 1 << 20);
    const size_t sizes[] = {0, 1, 2, 63, 64, 4095, 4096, 7000, 70001};
    const size_t chunks[] = {1, 7, 28, 4096, 100000};
    for (size_t chunk : chunks) {
        std::string bytes;
        std::vector<std::string> sent;
        for (size_t size : sizes) {
            std::string payload(size, '\0');
            for (size_t i = 0; i < size; ++i)
                payload[i] = static_cast<char>(i * 7 + chunk);
            BeginMessage(writer, payload);
            const std::string record = Drain(writer, chunk);
            // length, MAC, body (padding block and payload), MAC
            ASSERT_GE(record.size(), 8 + 20 + 2 + size + 20);
            ASSERT_LE(record.size(), 8 + 20 + 2 + 63 + size + 20);
            bytes += record;
            sent.push_back(payload);
        }
        EXPECT_EQ(FeedAll(reader, bytes, chunk), sent) << "chunk " << chunk;
    }
}

// Body sizes at the edges of the rules: the smallest body, a padding that fills the body,
// and one byte more padding than the body holds.
TEST(StormCommon, LengthAndPaddingEdgesOnTheServer)
{
    struct Case {
        int64_t length;
        std::string body;
        std::string error;  // empty: accepted
        std::string payload;
    };
    const Case cases[] = {
        {2, std::string("\0\0", 2), "", ""},
        {1, std::string("\0", 1), "Invalid request length: 1.", ""},
        {0, "", "Invalid request length: 0.", ""},
        {-5, "", "Invalid request length: -5.", ""},
        {5, std::string("\3\0abc", 5), "", ""},
        {5, std::string("\4\0abc", 5), "Invalid request padding length: 4.", ""},
        {6, std::string("\1\0xyz!", 6), "", "yz!"},
        {101, std::string("\0\0", 2) + std::string(99, 'q'), "Invalid request length: 101.", ""},
        {4, std::string("\xFF\xFF\0\0", 4), "Invalid request padding length: 65535.", ""},
    };
    for (const Case& c : cases) {
        Pair pair;
        TStormRecordWriter writer(pair.client->ClientOutbound());
        TStormRecordReader reader(pair.server->ClientOutbound(), TStormRole::Server, 100);
        BeginRawMessage(writer, c.length, c.body);
        const std::string bytes = Drain(writer);
        std::string got = MessageOf([&] {
            const auto payloads = FeedAll(reader, bytes, 4096);
            ASSERT_EQ(payloads.size(), 1u);
            EXPECT_EQ(payloads[0], c.payload);
        });
        EXPECT_EQ(got, c.error.empty() ? "<no exception>" : c.error) << c.length;
    }
}

TEST(StormCommon, ClientTextsSayResponse)
{
    Pair pair;
    TStormRecordWriter writer(pair.server->ServerOutbound());
    TStormRecordReader reader(pair.client->ServerOutbound(), TStormRole::Client,
                              kStormMaxResponseLength);
    BeginRawMessage(writer, 1, std::string(1, '\0'));
    EXPECT_EQ(MessageOf([&] { FeedAll(reader, Drain(writer), 4096); }),
              "Invalid response length: 1.");
}

// Any flipped bit of a message fails the next MAC check with the part's text; a replayed
// message fails on its length MAC because the counter moved on.
TEST(StormCommon, FlippedBitsAndReplaysFailTheMac)
{
    Pair probe;
    TStormRecordWriter probeWriter(probe.client->ClientOutbound());
    BeginMessage(probeWriter, std::string(30, 'x'));
    const size_t size = Drain(probeWriter).size();
    for (size_t bit = 0; bit < size * 8; bit += 3) {
        Pair pair;
        TStormRecordWriter writer(pair.client->ClientOutbound());
        TStormRecordReader reader(pair.server->ClientOutbound(), TStormRole::Server, 1000);
        // The same padding length every time, so the parts stay where the probe found them.
        BeginRawMessage(writer, 32, std::string("\0\0", 2) + std::string(30, 'x'));
        std::string bytes = Drain(writer);
        ASSERT_EQ(bytes.size(), 8 + 20 + 32 + 20u);
        if (bit / 8 >= bytes.size())
            break;
        bytes[bit / 8] ^= static_cast<char>(1 << (bit % 8));
        const size_t at = bit / 8;
        const std::string expected =
            at < 28 ? "Invalid request length MAC." : "Invalid request MAC.";
        const std::string got = MessageOf([&] { FeedAll(reader, bytes, 4096); });
        // A flipped length bit may also make the length itself wrong; its MAC is checked first.
        EXPECT_EQ(got, expected) << "bit " << bit;
    }

    Pair pair;
    TStormRecordWriter writer(pair.client->ClientOutbound());
    TStormRecordReader reader(pair.server->ClientOutbound(), TStormRole::Server, 1000);
    BeginMessage(writer, std::string("first"));
    const std::string first = Drain(writer);
    EXPECT_EQ(FeedAll(reader, first, 4096), std::vector<std::string>{"first"});
    EXPECT_EQ(MessageOf([&] { FeedAll(reader, first, 4096); }), "Invalid request length MAC.");
}

// A peer that announces the largest length and sends little makes the reader hold what came,
// not what was announced.
TEST(StormCommon, AnnouncedLengthReservesNothing)
{
    Pair pair;
    TStormRecordWriter writer(pair.client->ClientOutbound());
    TStormRecordReader reader(pair.server->ClientOutbound(), TStormRole::Server, 0x40000000);
    BeginRawMessage(writer, 0x40000000, std::string(1000, 'z'));
    std::vector<uint8_t> buffer(8 + 20 + 1000);
    ASSERT_EQ(writer.Fill(buffer.data(), buffer.size()), buffer.size());
    const int64_t before = HeapBytesInUse();
    reader.Feed(buffer.data(), 8);
    reader.Feed(buffer.data() + 8, 20);
    ASSERT_EQ(reader.Phase(), TStormRecordReader::TPhase::Body);
    EXPECT_EQ(reader.Wanted(), 0x40000000u);
    reader.Feed(buffer.data() + 28, 1000);
    EXPECT_LT(HeapBytesInUse() - before, 64 * 1024);
}

// A large body is kept in blocks of a fixed size: what the reader holds stays within a block
// of what came at every step, so no append ever moves the body received so far (a body that
// doubled its buffer would hold twice what came after each power of two, and copy it).
TEST(StormCommon, ABodyGrowsInBlocksAsItArrives)
{
    Pair pair;
    TStormRecordWriter writer(pair.client->ClientOutbound());
    TStormRecordReader reader(pair.server->ClientOutbound(), TStormRole::Server, 16 << 20);
    std::string payload((4 << 20) + 100, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7 + (i >> 12));
    BeginMessage(writer, payload);
    std::string bytes = Drain(writer);
    reader.Feed(reinterpret_cast<uint8_t*>(bytes.data()), 8);
    reader.Feed(reinterpret_cast<uint8_t*>(bytes.data() + 8), 20);
    ASSERT_EQ(reader.Phase(), TStormRecordReader::TPhase::Body);
    const int64_t before = HeapBytesInUse();
    int64_t worstExcess = 0;
    size_t worstAt = 0;
    size_t at = 28;
    while (reader.Phase() == TStormRecordReader::TPhase::Body) {
        const size_t n = std::min<size_t>(4096, reader.Wanted());
        reader.Feed(reinterpret_cast<uint8_t*>(bytes.data() + at), n);
        at += n;
        const int64_t excess = HeapBytesInUse() - before - static_cast<int64_t>(at - 28);
        if (excess > worstExcess) {
            worstExcess = excess;
            worstAt = at - 28;
        }
    }
    EXPECT_LT(worstExcess, 64 * 1024) << "after " << worstAt << " bytes of the body";
    reader.Feed(reinterpret_cast<uint8_t*>(bytes.data() + at), reader.Wanted());
    ASSERT_EQ(reader.Phase(), TStormRecordReader::TPhase::Complete);
    std::unique_ptr<TInputStream> got = reader.TakePayload();
    EXPECT_TRUE(got->ReadBlock(got->Remaining()) == payload);
}

// The whole handshake between the two roles' functions: the greetings check out, and both
// ends end up with the same keys.
TEST(StormCommon, HandshakeFunctionsAgreeAndRefuseAStrangeKey)
{
    const TStormKeyText& key = TestServerKey();
    TMPPoolScope pool;
    TIFPrivateKey longTerm, temporary;
    TIFPublicKey longTermPublic, temporaryPublic, seenTemporary, strange;
    ParseRSAPrivateKey(key.P, key.Q, key.DP, key.DQ, key.C, longTerm);
    ParseRSAPublicKey(key.N, key.E, longTermPublic);
    const TStormKeyText& other = OtherServerKey();
    ParseRSAPublicKey(other.N, other.E, strange);
    ParseRSAPrivateKey(other.P, other.Q, other.DP, other.DQ, other.C, temporary);
    ParseRSAPublicKey(other.N, other.E, temporaryPublic);

    TStormNonceHolder clientNonces{}, serverNonces{};
    uint8_t hello[kStormClientHelloSize], random[32];
    SecureRandomGenerate(random, 32);
    MakeClientHello(random, hello);
    EXPECT_EQ(hello[0], 1);
    EXPECT_EQ(hello[1], 0);
    std::memcpy(clientNonces.data(), random, 32);
    ReadClientHello(hello, serverNonces);
    SecureRandomGenerate(serverNonces.data() + 32, 32);

    uint8_t serverHello[kStormServerHelloSize];
    MakeServerHello(serverNonces, temporaryPublic, longTerm, serverHello);
    EXPECT_EQ(MessageOf([&] {
                  TStormNonceHolder n = clientNonces;
                  ReadServerHello(serverHello, strange, n, seenTemporary);
              }),
              "Signature verification failed.");
    ReadServerHello(serverHello, longTermPublic, clientNonces, seenTemporary);
    EXPECT_EQ(clientNonces, serverNonces);
    EXPECT_EQ(MPCompare(seenTemporary.N, temporaryPublic.N), 0);

    uint8_t clientSecret[256], serverSecret[256], encrypted[256];
    MakeSharedSecret(seenTemporary, clientSecret, encrypted);
    DecryptSharedSecret(temporary, temporaryPublic, encrypted, serverSecret);
    EXPECT_EQ(Hex(clientSecret, 256), Hex(serverSecret, 256));

    // A value not below the modulus cannot be a secret.
    uint8_t tooBig[256];
    std::memset(tooBig, 0xFF, sizeof(tooBig));
    EXPECT_EQ(
        MessageOf([&] { DecryptSharedSecret(temporary, temporaryPublic, tooBig, serverSecret); }),
        "Shared secret decryption failed.");

    TStormMachine client(clientSecret, 256, clientNonces.data(), 64);
    TStormMachine server(serverSecret, 256, serverNonces.data(), 64);
    uint8_t greeting[kStormGreetingSize];
    MakeGreeting(client.ClientOutbound(), clientNonces, greeting);
    CheckGreeting(server.ClientOutbound(), TStormRole::Server, serverNonces, greeting);
    MakeGreeting(server.ServerOutbound(), serverNonces, greeting);
    greeting[70] ^= 1;
    EXPECT_EQ(MessageOf([&] {
                  CheckGreeting(client.ServerOutbound(), TStormRole::Client, clientNonces,
                                greeting);
              }),
              "Connection failed (invalid server greeting MAC).");
    EXPECT_EQ(client.ClientOutbound().Counter(), 2u);

    DisposeIFPrivateKey(longTerm);
    DisposeIFPrivateKey(temporary);
    DisposeIFPublicKey(longTermPublic);
    DisposeIFPublicKey(temporaryPublic);
    DisposeIFPublicKey(seenTemporary);
    DisposeIFPublicKey(strange);
}

TEST(StormCommon, VersionOtherThanOneZeroIsRefused)
{
    const struct {
        uint8_t major, minor;
    } cases[] = {{1, 1}, {0, 0}, {2, 0}, {255, 255}};
    for (const auto& c : cases) {
        uint8_t hello[kStormClientHelloSize] = {c.major, c.minor};
        TStormNonceHolder nonces{};
        EXPECT_EQ(MessageOf([&] { ReadClientHello(hello, nonces); }),
                  Format("Invalid protocol version: %d.%d.", c.major, c.minor));
    }
}

// A signature of fewer than 256 significant bytes is right-aligned and still verifies: the
// server hello is made until its signature starts with a zero byte.
TEST(StormCommon, ShortSignaturesAreRightAligned)
{
    const TStormKeyText& key = TestServerKey();
    const TStormKeyText& other = OtherServerKey();
    TMPPoolScope pool;
    TIFPrivateKey longTerm;
    TIFPublicKey longTermPublic, temporaryPublic, seen;
    ParseRSAPrivateKey(key.P, key.Q, key.DP, key.DQ, key.C, longTerm);
    ParseRSAPublicKey(key.N, key.E, longTermPublic);
    ParseRSAPublicKey(other.N, other.E, temporaryPublic);
    bool found = false;
    for (int attempt = 0; attempt < 3000 && !found; ++attempt) {
        TStormNonceHolder nonces{};
        SecureRandomGenerate(nonces.data(), 64);
        uint8_t hello[kStormServerHelloSize];
        MakeServerHello(nonces, temporaryPublic, longTerm, hello);
        if (hello[32 + 256] != 0)
            continue;
        found = true;
        TStormNonceHolder clientNonces = nonces;
        EXPECT_NO_THROW(ReadServerHello(hello, longTermPublic, clientNonces, seen));
    }
    EXPECT_TRUE(found);
    DisposeIFPrivateKey(longTerm);
    DisposeIFPublicKey(longTermPublic);
    DisposeIFPublicKey(temporaryPublic);
    DisposeIFPublicKey(seen);
}
