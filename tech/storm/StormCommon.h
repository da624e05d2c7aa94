#pragma once
// The secure channel between workstations and the server, for both ends: the handshake
// messages, the key schedule, the protector of one direction (AES-128 in counter mode and a
// running HMAC-RIPEMD-160 over a message counter), and the record reader and writer that
// frame, pad and protect every message after the handshake. The client transmitter and the
// server's TCP receiver both build on this file; neither knows the bytes on its own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tech/core/Streams.h"
#include "tech/crypt/MpIF.h"
#include "tech/crypt/Rijndael.h"
#include "tech/crypt/SecUtils.h"

inline constexpr uint8_t kStormMajorVersion = 1;
inline constexpr uint8_t kStormMinorVersion = 0;
inline constexpr size_t kStormRandomSize = 32;
inline constexpr size_t kStormNonceSize = 2 * kStormRandomSize;
inline constexpr uint32_t kStormRSABits = 2048;
inline constexpr size_t kStormRSASize = kStormRSABits / 8;
inline constexpr size_t kStormMacSize = 20;
inline constexpr size_t kStormKeySize = 16;
inline constexpr size_t kStormLengthSize = 8;
inline constexpr uint32_t kStormMaxPadding = 63;

// Handshake message sizes, in the order they travel.
inline constexpr size_t kStormClientHelloSize = 2 + kStormRandomSize;                  // 34
inline constexpr size_t kStormServerHelloSize = kStormRandomSize + 2 * kStormRSASize;  // 544
inline constexpr size_t kStormSecretMessageSize = kStormRSASize;                       // 256
inline constexpr size_t kStormGreetingSize = kStormNonceSize + kStormMacSize;          // 84

// The largest message a client accepts from the server.
inline constexpr int64_t kStormMaxResponseLength = 0x7FFFFFFF;

// RIPEMD-160: the signature digest, the key schedule and the MACs.
inline const THashClass STORM_HASH_CLASS = TRipeMD160::Class();

// The 64 nonce bytes of a connection: the client's 32 random bytes, then the server's.
using TStormNonceHolder = std::array<uint8_t, kStormNonceSize>;

// Which end a piece of code plays; it picks the protector of each direction and the texts of
// the receiving side ("request" on the server, "response" on the client).
enum class TStormRole { Client, Server };

// HMAC-RIPEMD-160 of data under key; the first outputLength bytes (at most 20) go to output.
void StormHMAC(const void* key, size_t keyLength, const void* data, size_t dataLength, void* output,
               size_t outputLength);
// Two 20-byte MACs or digests compared in time that does not depend on where they differ.
bool SameHash(const void* a, const void* b);
// 2 + P bytes: P (0..63, unsigned 16-bit little-endian), then P random bytes.
std::unique_ptr<TFixedMemoryStream> GeneratePadding();

// One direction of one connection.
class TStormProtector {
public:
    TStormProtector(const uint8_t* encryptionKey, const uint8_t* macKey);  // 16 and 20 bytes
    ~TStormProtector();
    TStormProtector(const TStormProtector&) = delete;
    TStormProtector& operator=(const TStormProtector&) = delete;

    // The keystream runs on from where the last call stopped; encryption and decryption are
    // the same operation.
    void ApplyCipher(void* buffer, size_t count);
    void ApplyHMAC(const void* buffer, size_t count);
    // Begins a new MAC over the counter, then increments the counter.
    void ResetHMAC();
    // Finishes the running MAC into mac (20 bytes) and begins the next one.
    void GetHMAC(uint8_t* mac);

    // The sender encrypts, then MACs the ciphertext; the receiver MACs, then decrypts.
    void Protect(void* buffer, size_t count)
    {
        ApplyCipher(buffer, count);
        ApplyHMAC(buffer, count);
    }
    void Unprotect(void* buffer, size_t count)
    {
        ApplyHMAC(buffer, count);
        ApplyCipher(buffer, count);
    }
    // Ends the running MAC and compares it with the one received (constant time).
    bool CheckHMAC(const uint8_t* received);

    uint64_t Counter() const { return counter_; }

private:
    uint64_t counter_ = 0;
    TRipeMD160 hash_;
    uint8_t macKey_[kStormMacSize];
    std::unique_ptr<TRijndael_CTR> cipher_;
};

// The key schedule of one connection.
class TStormMachine {
public:
    // secret: the 256 secret bytes; nonces: the 64 nonce bytes.
    TStormMachine(const uint8_t* secret, size_t secretLength, const uint8_t* nonces,
                  size_t nonceLength);
    ~TStormMachine();
    TStormMachine(const TStormMachine&) = delete;
    TStormMachine& operator=(const TStormMachine&) = delete;

    TStormProtector& ClientOutbound() const { return *clientOutbound_; }
    TStormProtector& ServerOutbound() const { return *serverOutbound_; }
    // The protector the role sends with, and the one it checks the peer's bytes with.
    TStormProtector& SendProtector(TStormRole role) const
    {
        return role == TStormRole::Client ? *clientOutbound_ : *serverOutbound_;
    }
    TStormProtector& ReceiveProtector(TStormRole role) const
    {
        return role == TStormRole::Client ? *serverOutbound_ : *clientOutbound_;
    }

private:
    std::unique_ptr<TStormProtector> clientOutbound_;
    std::unique_ptr<TStormProtector> serverOutbound_;
};

// ---- handshake ----

// Message 1: the version bytes and the client's random bytes.
void MakeClientHello(const uint8_t* clientRandom, uint8_t* message);
// Checks the version ("Invalid protocol version: %d.%d.") and copies the client's random
// bytes into the first half of nonces.
void ReadClientHello(const uint8_t* message, TStormNonceHolder& nonces);
// RIPEMD-160 over the signature label, the nonces and the temporary modulus (256 bytes).
void StormSignatureDigest(const TStormNonceHolder& nonces, const uint8_t* modulus, uint8_t* digest);
// Message 2: the server's random bytes (already the second half of nonces), the temporary
// modulus and its signature by the long-term key, both right-aligned in 256 bytes.
void MakeServerHello(const TStormNonceHolder& nonces, const TIFPublicKey& temporaryKey,
                     const TIFPrivateKey& longTermKey, uint8_t* message);
// The client's check of message 2: copies the server's random bytes into nonces, verifies the
// signature with the pinned long-term key ("Signature verification failed.") and gives the
// temporary public key (a 2048-bit modulus, exponent 65537). Runs inside a big-integer pool.
void ReadServerHello(const uint8_t* message, const TIFPublicKey& longTermKey,
                     TStormNonceHolder& nonces, TIFPublicKey& temporaryKey);
// Message 3 (client): draws the secret below the temporary modulus, writes its 256 bytes to
// secret and the raw RSA encryption of it to message.
void MakeSharedSecret(const TIFPublicKey& temporaryKey, uint8_t* secret, uint8_t* message);
// The server's decryption of message 3 with the temporary key, blinded by a fresh random
// factor; "Shared secret decryption failed." when the value is not below the modulus.
void DecryptSharedSecret(const TIFPrivateKey& temporaryKey, const TIFPublicKey& temporaryPublic,
                         const uint8_t* message, uint8_t* secret);
// Messages 4 and 5: the nonces protected with the sender's protector, then the MAC.
void MakeGreeting(TStormProtector& sender, const TStormNonceHolder& nonces, uint8_t* message);
// The check of the peer's greeting (84 bytes, unprotected in place) by the role receiving it:
// the MAC first, then the bytes. Server: "Invalid client greeting MAC." and "Invalid client
// greeting."; client: "Connection failed (invalid server greeting MAC)." and "Connection
// failed (invalid server greeting).".
void CheckGreeting(TStormProtector& receiver, TStormRole role, const TStormNonceHolder& nonces,
                   uint8_t* message);

// ---- records after the handshake ----

// Takes one message after another from the bytes of one direction as they arrive. It asks
// for no more than the rest of the current part (length, its MAC, body, its MAC), so a
// caller that reads only Wanted() bytes never reads past a message. The body grows in fixed
// blocks with the bytes that arrive: announcing a large length reserves nothing, and no append
// moves what came before.
class TStormRecordReader {
public:
    enum class TPhase { Length, LengthMac, Body, BodyMac, Complete };

    // maxLength: the largest body accepted (the server's configured request size, or
    // kStormMaxResponseLength on the client).
    TStormRecordReader(TStormProtector& protector, TStormRole role, int64_t maxLength);

    // Bytes the reader takes next: the rest of the current part; 0 once a message is complete.
    size_t Wanted() const;
    // Takes count bytes (at most Wanted()); protected parts are MACed and decrypted in place.
    // A protocol fault raises the receiving role's text; the reader is then unusable.
    void Feed(uint8_t* data, size_t count);
    TPhase Phase() const { return phase_; }
    // True between the first byte of a message and its completion.
    bool InMessage() const { return phase_ != TPhase::Length || got_ > 0; }
    // The body length the current message announced; known once its MAC was checked (Body on).
    int64_t Length() const { return length_; }
    // A new limit for the messages that follow; the one under way keeps its checked length.
    void SetMaxLength(int64_t maxLength);
    // The part of the current message's body received: 0 before the body, 1 after it.
    float BodyFraction() const;
    // Whether the complete message's payload begins with prefix (the message stays).
    bool PayloadStartsWith(const std::string& prefix) const;
    // The payload of the complete message, bounded to its length; the reader starts the next.
    std::unique_ptr<TInputStream> TakePayload();

private:
    const char* Side() const;  // "request" or "response"

    TStormProtector& protector_;
    TStormRole role_;
    int64_t maxLength_;
    TPhase phase_ = TPhase::Length;
    size_t got_ = 0;  // bytes of the current part so far
    uint8_t small_[kStormMacSize] = {};
    int64_t length_ = 0;
    bool failed_ = false;
    uint8_t paddingBytes_[2] = {};  // the body's first two bytes: the padding's length
    std::unique_ptr<TFastMemoryStream> body_;
};

// Turns messages into the protected bytes of one direction, a buffer's worth at a time, so a
// sender encrypts in place in its send buffer and never copies a whole message for it.
class TStormRecordWriter {
public:
    explicit TStormRecordWriter(TStormProtector& protector) : protector_(protector) {}

    // Begins a message of the next size bytes of payload, read in order (a reply stream that
    // cannot seek will do). The padding is drawn here. A message already begun must be
    // finished first.
    void Begin(std::unique_ptr<TStream> payload, int64_t size);
    // The same with any announced length and the next bodySize bytes of body as the body
    // (padding block included), for tests that build malformed messages.
    void BeginRaw(int64_t announcedLength, std::unique_ptr<TStream> body, int64_t bodySize);
    bool Active() const { return phase_ != TPhase::Idle; }
    // Writes up to room bytes of the message into buffer; returns how many were written.
    size_t Fill(uint8_t* buffer, size_t room);

private:
    enum class TPhase { Idle, Length, LengthMac, Body, BodyMac };

    TStormProtector& protector_;
    TPhase phase_ = TPhase::Idle;
    size_t done_ = 0;  // bytes of the current part written
    uint8_t small_[kStormMacSize] = {};
    // The body's two runs: the padding block, then the payload (or one raw body).
    std::unique_ptr<TStream> runs_[2];
    int64_t runLeft_[2] = {0, 0};
};
