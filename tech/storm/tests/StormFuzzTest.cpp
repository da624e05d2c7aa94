// Bounded fuzzing of the parts that read a peer's bytes: the record reader, the greeting check
// and the hello parsers. Every input must end in a payload or in a plain exception with one
// of the protocol's texts, never an assertion, and in memory that follows the bytes given.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "tech/crypt/SecureRandom.h"
#include "tech/storm/StormCommon.h"
#include "tech/storm/tests/StormTestSupport.h"

namespace {

const std::set<std::string> kReaderTexts = {"Invalid request length MAC.", "Invalid request MAC."};

bool IsReaderText(const std::string& text)
{
    return kReaderTexts.count(text) || text.rfind("Invalid request length: ", 0) == 0 ||
           text.rfind("Invalid request padding length: ", 0) == 0;
}

struct Machines {
    Machines()
    {
        SecureRandomGenerate(secret, sizeof(secret));
        SecureRandomGenerate(nonces.data(), nonces.size());
        client = std::make_unique<TStormMachine>(secret, sizeof(secret), nonces.data(), 64);
        server = std::make_unique<TStormMachine>(secret, sizeof(secret), nonces.data(), 64);
    }
    uint8_t secret[256];
    TStormNonceHolder nonces;
    std::unique_ptr<TStormMachine> client, server;
};

}  // namespace

// Valid messages with random mutations (flips, cuts, inserted and random bytes), fed in random
// pieces. Only unchanged bytes may give payloads; the first fault stops the connection.
TEST(StormFuzz, RecordReaderTurnsMutatedBytesIntoPlainErrors)
{
    std::mt19937 rng(20261212);
    const int kRounds = 3000;
    int faults = 0, clean = 0;
    for (int round = 0; round < kRounds; ++round) {
        Machines m;
        TStormRecordWriter writer(m.client->ClientOutbound());
        TStormRecordReader reader(m.server->ClientOutbound(), TStormRole::Server, 4096);
        std::string bytes;
        const int messages = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < messages; ++i) {
            std::string payload(rng() % 300, '\0');
            for (char& ch : payload)
                ch = static_cast<char>(rng());
            BeginMessage(writer, payload);
            uint8_t buffer[7000];
            while (writer.Active())
                bytes.append(reinterpret_cast<char*>(buffer), writer.Fill(buffer, sizeof(buffer)));
        }
        const std::string original = bytes;
        switch (rng() % 5) {
        case 0:
            bytes[rng() % bytes.size()] ^= static_cast<char>(1 << (rng() % 8));
            break;
        case 1:
            bytes.resize(rng() % bytes.size());
            break;
        case 2:
            bytes.insert(rng() % bytes.size(), 1, static_cast<char>(rng()));
            break;
        case 3:
            for (char& ch : bytes)
                ch = static_cast<char>(rng());
            break;
        default:
            break;  // unchanged
        }
        // The reader decrypts in place: it works on a copy.
        std::string work = bytes;
        size_t at = 0, verified = 0;
        std::string error;
        try {
            while (at < bytes.size()) {
                const size_t piece = 1 + rng() % 200;
                const size_t n = std::min({piece, reader.Wanted(), bytes.size() - at});
                ASSERT_GT(n, 0u);
                reader.Feed(reinterpret_cast<uint8_t*>(work.data() + at), n);
                at += n;
                if (reader.Phase() == TStormRecordReader::TPhase::Complete) {
                    reader.TakePayload();
                    verified = at;
                }
            }
        } catch (const EAssertionFailed& e) {
            FAIL() << "assertion on round " << round << ": " << e.what();
        } catch (const Exception& e) {
            error = e.Message();
        }
        if (error.empty()) {
            ++clean;
            // Without a fault, the records completed were a prefix of what was written. The
            // bytes of a record still incomplete are not checked yet: a changed length may pass
            // the length's short MAC and leave the reader waiting for more.
            EXPECT_EQ(original.compare(0, verified, bytes, 0, verified), 0) << "round " << round;
        } else {
            ++faults;
            EXPECT_TRUE(IsReaderText(error)) << error;
            EXPECT_EQ(reader.Wanted(), 0u);  // unusable after a fault
        }
    }
    EXPECT_GT(faults, kRounds / 2);
    EXPECT_GT(clean, kRounds / 10);
}

// Random hellos and greetings: the parsers refuse with their texts only.
TEST(StormFuzz, HandshakeParsersRefuseRandomBytes)
{
    std::mt19937 rng(7);
    const TStormKeyText& key = TestServerKey();
    TMPPoolScope pool;
    TIFPublicKey longTerm, temporary;
    ParseRSAPublicKey(key.N, key.E, longTerm);
    for (int round = 0; round < 300; ++round) {
        uint8_t hello[kStormServerHelloSize];
        for (uint8_t& b : hello)
            b = static_cast<uint8_t>(rng());
        TStormNonceHolder nonces{};
        try {
            ReadClientHello(hello, nonces);
            EXPECT_TRUE(hello[0] == 1 && hello[1] == 0);
        } catch (const EAssertionFailed&) {
            FAIL();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message().rfind("Invalid protocol version: ", 0), 0u);
        }
        try {
            ReadServerHello(hello, longTerm, nonces, temporary);
            ADD_FAILURE() << "random bytes verified";
        } catch (const EAssertionFailed&) {
            FAIL();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Signature verification failed.");
        }
        Machines m;
        uint8_t greeting[kStormGreetingSize];
        std::memcpy(greeting, hello, sizeof(greeting));
        try {
            CheckGreeting(m.server->ClientOutbound(), TStormRole::Server, m.nonces, greeting);
            ADD_FAILURE() << "random greeting accepted";
        } catch (const EAssertionFailed&) {
            FAIL();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Invalid client greeting MAC.");
        }
    }
    DisposeIFPublicKey(longTerm);
    DisposeIFPublicKey(temporary);
}

// Random bytes thrown at a running receiver, in any state of the handshake: each connection
// is dropped, the hub forgets it, and the receiver goes on serving.
TEST(StormFuzz, ReceiverSurvivesRandomBytes)
{
    TStormRig rig({"MaxRequestSize=5000"});
    std::mt19937 rng(99);
    for (int round = 0; round < 40; ++round) {
        TStormTestClient client(TestServerKey(), 5000);
        std::string junk(1 + rng() % 2000, '\0');
        for (char& ch : junk)
            ch = static_cast<char>(rng());
        if (round % 2 == 0) {
            client.Connect(rig.Port());
            junk[0] = 1;  // past the version check now and then
            junk[1] = static_cast<char>(round % 4 == 0 ? 0 : junk[1]);
        } else {
            client.Handshake(rig.Port());
        }
        client.SendBytes(junk);
        client.Close();
    }
    EXPECT_TRUE(rig.WaitForHubConnections(0));
    TStormTestClient client(TestServerKey());
    client.Handshake(rig.Port());
    EXPECT_EQ(Decode(client.Call(EchoRequest("alive"))), "OK:alive");
}
