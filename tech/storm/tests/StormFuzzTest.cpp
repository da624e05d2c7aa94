// Bounded fuzzing of the parts that read a peer's bytes: the record reader, the greeting check
// and the hello parsers. Every input must end in a payload or in a plain exception with one
// of the protocol's texts, never an assertion, and in memory that follows the bytes given.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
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
    OpenLoggedOn(client, rig.Port());
    EXPECT_EQ(Decode(client.Call(EchoRequest("alive"))), "OK:alive");
}

// Peers from three addresses, students and others, of two shared accounts or their own, announce
// random lengths (some past their limit), send all or part of one request each and go at random
// moments: whatever they do, the room they held is given back, nothing waits for room, the
// receiver never fails, and it serves the next peers.
TEST(StormFuzz, RoomIsGivenBackWhateverPeersDo)
{
    TStormRig rig({"MaxRequestSize=60000", "MaxRequestBuffer=120000", "MaxStudentRequestSize=25000",
                   "MaxStudentRequestBuffer=50000"});
    std::mt19937 rng(4242);
    const char* addresses[] = {"192.0.2.2", "192.0.2.3", "192.0.2.4"};
    const char* accounts[] = {"", "a", "b"};
    std::mt19937 accountPicks(2424);
    struct TPeer {
        std::unique_ptr<TStormTestClient> client;
        bool sent = false;
    };
    std::vector<TPeer> peers;
    int64_t mostHeld = 0;
    for (int step = 0; step < 300; ++step) {
        // What the receiver holds once it has read the last step's bytes.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        mostHeld = std::max(mostHeld, rig.HeldRequestBytes());
        const unsigned action = rng() % 3;
        if (action == 0 && !peers.empty()) {
            peers.erase(peers.begin() + static_cast<ptrdiff_t>(rng() % peers.size()));
            continue;
        }
        const auto idle =
            std::find_if(peers.begin(), peers.end(), [](const TPeer& p) { return !p.sent; });
        if (idle == peers.end()) {
            if (peers.size() >= 16)
                continue;
            auto client = std::make_unique<TStormTestClient>(TestServerKey(), 2000);
            client->SetSourceAddress(rig.Receiver(), addresses[rng() % 3]);
            try {
                client->Handshake(rig.Port());
                const std::string account = accounts[accountPicks() % 3];
                client->SendMessage(rng() % 2 ? StudentLogonRequest(account)
                                              : LogonRequest(account));
                client->ReadMessage();
            } catch (const Exception&) {
                continue;
            }
            peers.push_back({std::move(client)});
            continue;
        }
        // Below any room, a student's size, a large one, past every limit.
        const size_t bounds[] = {2, 16385, 25001, 60001, 70000};
        const size_t kind = rng() % 4;
        const size_t length = bounds[kind] + rng() % (bounds[kind + 1] - bounds[kind]);
        // No padding: a whole body is a request (of no channel the hub knows).
        std::string body(length, 'q');
        body[0] = body[1] = 0;
        idle->sent = true;
        try {
            const std::string bytes =
                idle->client->RawMessageBytes(static_cast<int64_t>(length), body);
            idle->client->SendBytes(
                bytes.substr(0, rng() % 2 ? bytes.size() : rng() % bytes.size()));
        } catch (const Exception&) {
            // Cut by the server, or left unread while the request waits for room.
        }
    }
    peers.clear();
    EXPECT_TRUE(rig.WaitForHubConnections(0));
    EXPECT_TRUE(rig.WaitForHeldRequestBytes(0));
    EXPECT_EQ(rig.Receiver().RequestsWaitingForRoom(), 0);
    TStormTestClient client(TestServerKey());
    client.Handshake(rig.Port());
    EXPECT_EQ(Decode(client.Call(LogonRequest())), "OK:");
    for (size_t size : {size_t{20000}, size_t{50000}}) {
        const std::string request(size, 'b');
        EXPECT_EQ(Decode(client.Call(EchoRequest(request))), "OK:" + request) << size;
    }
    // Both buffers were held at once, each as far as an address's share goes at least.
    EXPECT_GT(mostHeld, 60000 + 25000);
    for (const std::string& line : rig.Log().Lines())
        EXPECT_EQ(line.find("Unhandled exception"), std::string::npos) << line;
}
