/*
 * Implements the cryptographic side of the channel: the handshake messages, the key schedule and
 * the framing of records. The two hellos exchange randoms and a signed temporary RSA key, the
 * shared secret travels under that key, and TStormMachine turns secret and nonces into one
 * protector for each direction. Greetings then prove that both ends hold the same keys, and the
 * record writer and reader carry messages through the same protectors. A protector's cipher
 * position and MAC counter run on from call to call, so both ends must process the same parts in
 * the same order.
 */
#include "tech/storm/StormCommon.h"

#include <algorithm>
#include <cstring>

#include "tech/core/Exceptions.h"
#include "tech/crypt/MpArith.h"
#include "tech/crypt/SecureRandom.h"
#include "tech/storm/StormLabels.h"

namespace {

constexpr int32_t kPublicExponent = 65537;
// Cipher calls take 32-bit counts.
constexpr size_t kMaxCipherRun = size_t{1} << 30;

// Shifts fix the byte order whatever the host's own is: 258 is written as 02 01 and six zero
// bytes.
void PutInt64LE(uint64_t v, uint8_t* p)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetInt64LE(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Wipes a small key buffer when it goes out of scope, also on the way out of an exception.
template <size_t N>
struct TWipedBytes {
    uint8_t bytes[N] = {};
    TWipedBytes() = default;
    TWipedBytes(const TWipedBytes&) = delete;
    TWipedBytes& operator=(const TWipedBytes&) = delete;
    ~TWipedBytes() { WipeMemory(bytes, N); }
};

}  // namespace

void StormHMAC(const void* key, size_t keyLength, const void* data, size_t dataLength, void* output,
               size_t outputLength)
{
    OX_ASSERT(outputLength <= kStormMacSize && keyLength <= 0x7FFFFFFF);
    TRipeMD160 hash;
    // HMAC hashes the key in an inner and an outer pass, which is why the key is handed over again
    // at the end. The output may be shorter than a whole MAC but not longer.
    HMACBegin(key, static_cast<int32_t>(keyLength), hash);
    hash.HashData(data, static_cast<int64_t>(dataLength));
    HMACEnd(key, static_cast<int32_t>(keyLength), hash, output, static_cast<int32_t>(outputLength));
    hash.CleanUp();
}

bool SameHash(const void* a, const void* b)
{
    // A comparison that stopped at the first difference would show by its timing how many leading
    // bytes were right.
    return ConstantTimeEqual(a, b, kStormMacSize);
}

std::unique_ptr<TFixedMemoryStream> GeneratePadding()
{
    uint8_t r[2];
    SecureRandomGenerate(r, 2);
    const uint16_t p = static_cast<uint16_t>((r[0] | (r[1] << 8)) % (kStormMaxPadding + 1));
    // The stream starts with its own count, low byte first, and then p random bytes: a p of 5
    // gives 05 00 and five more, 7 bytes in all. The reader uses the count to find where the
    // payload starts.
    auto stream = std::make_unique<TFixedMemoryStream>(2 + p);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(stream->Memory());
    bytes[0] = static_cast<uint8_t>(p);
    bytes[1] = static_cast<uint8_t>(p >> 8);
    SecureRandomGenerate(bytes + 2, p);
    return stream;
}

// ---- protector ----

TStormProtector::TStormProtector(const uint8_t* encryptionKey, const uint8_t* macKey)
{
    // The key is copied before ResetHMAC, which already reads macKey_, and it is kept because
    // every later MAC starts from it again.
    std::memcpy(macKey_, macKey, kStormMacSize);
    ResetHMAC();
    cipher_ = std::make_unique<TRijndael_CTR>(encryptionKey, static_cast<int32_t>(kStormKeySize));
}

TStormProtector::~TStormProtector()
{
    WipeMemory(macKey_, sizeof(macKey_));
    hash_.CleanUp();
    if (cipher_)
        cipher_->CleanUp();
}

void TStormProtector::ApplyCipher(void* buffer, size_t count)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        // CTR mode is a running key stream, so cutting a buffer into pieces does not change the
        // result. The record reader depends on this too, as it decrypts pieces of whatever size
        // arrives.
        const size_t n = std::min(count, kMaxCipherRun);
        cipher_->Encrypt(p, static_cast<int32_t>(n));
        p += n;
        count -= n;
    }
}

void TStormProtector::ApplyHMAC(const void* buffer, size_t count)
{
    hash_.HashData(buffer, static_cast<int64_t>(count));
}

void TStormProtector::ResetHMAC()
{
    // Each MAC covers a message counter ahead of the data. A part that is repeated, dropped or
    // moved therefore meets another counter value at the receiver and fails its check, even if its
    // bytes are unchanged.
    HMACBegin(macKey_, kStormMacSize, hash_);
    uint8_t counter[8];
    PutInt64LE(counter_, counter);
    hash_.HashData(counter, sizeof(counter));
    ++counter_;
}

void TStormProtector::GetHMAC(uint8_t* mac)
{
    // Taking the MAC also starts the next one, so this must be called once for each part: a second
    // call would return the MAC of an empty part under the next counter value.
    HMACEnd(macKey_, kStormMacSize, hash_, mac, kStormMacSize);
    ResetHMAC();
}

bool TStormProtector::CheckHMAC(const uint8_t* received)
{
    uint8_t mac[kStormMacSize];
    // The counter moves on even when the comparison fails, so a failed check cannot be repeated
    // with other bytes; the channel is out of step from then on.
    GetHMAC(mac);
    return SameHash(mac, received);
}

// ---- key schedule ----

TStormMachine::TStormMachine(const uint8_t* secret, size_t secretLength, const uint8_t* nonces,
                             size_t nonceLength)
{
    TWipedBytes<kStormMacSize> master, encryption, mac;
    // The nonces serve as the HMAC key and the secret as its data, so a new pair of randoms
    // changes the master and all that is derived from it.
    StormHMAC(nonces, nonceLength, secret, secretLength, master.bytes, kStormMacSize);
    const auto make = [&](const char* encryptionLabel, const char* macLabel) {
        StormHMAC(master.bytes, kStormMacSize, encryptionLabel, kStormEncryptionLabelSize,
                  encryption.bytes, kStormKeySize);
        StormHMAC(master.bytes, kStormMacSize, macLabel, kStormMacLabelSize, mac.bytes,
                  kStormMacSize);
        return std::make_unique<TStormProtector>(encryption.bytes, mac.bytes);
    };
    // Each direction gets its own labels and so its own keys. With one shared key both directions
    // would use the same CTR key stream, and combining two ciphertexts would cancel it out.
    clientOutbound_ = make(kStormClientEncryptionLabel, kStormClientMacLabel);
    serverOutbound_ = make(kStormServerEncryptionLabel, kStormServerMacLabel);
}

TStormMachine::~TStormMachine() = default;

// ---- handshake ----

void MakeClientHello(const uint8_t* clientRandom, uint8_t* message)
{
    message[0] = kStormMajorVersion;
    message[1] = kStormMinorVersion;
    std::memcpy(message + 2, clientRandom, kStormRandomSize);
}

void ReadClientHello(const uint8_t* message, TStormNonceHolder& nonces)
{
    // Both version bytes must match exactly; nothing is negotiated, and the nonces stay untouched
    // on a mismatch.
    if (message[0] != kStormMajorVersion || message[1] != kStormMinorVersion)
        throw Exception(Format("Invalid protocol version: %d.%d.", message[0], message[1]));
    // The client's random takes the front of the nonces and the server's the part after it.
    // MakeServerHello reads that second part, so the server has to fill it in beforehand.
    std::memcpy(nonces.data(), message + 2, kStormRandomSize);
}

void StormSignatureDigest(const TStormNonceHolder& nonces, const uint8_t* modulus, uint8_t* digest)
{
    TRipeMD160 hash;
    // Hashing both randoms with the modulus ties the signature to this handshake: an older server
    // hello does not verify against a fresh client random. The exponent is not hashed, as
    // ReadServerHello sets it to the fixed kPublicExponent.
    hash.HashData(kStormSignatureLabel, kStormSignatureLabelSize);
    hash.HashData(nonces.data(), kStormNonceSize);
    hash.HashData(modulus, kStormRSASize);
    hash.Done(digest);
}

void MakeServerHello(const TStormNonceHolder& nonces, const TIFPublicKey& temporaryKey,
                     const TIFPrivateKey& longTermKey, uint8_t* message)
{
    std::memcpy(message, nonces.data() + kStormRandomSize, kStormRandomSize);
    uint8_t* modulus = message + kStormRandomSize;
    uint8_t* signature = modulus + kStormRSASize;
    // ReadServerHello refuses a modulus of any other bit length, so a wrong key is stopped here
    // before it is signed.
    OX_ASSERT(MPMSB(temporaryKey.N) == kStormRSABits);
    MPIntToBase256(temporaryKey.N, modulus, kStormRSASize);
    uint8_t digest[kStormMacSize];
    StormSignatureDigest(nonces, modulus, digest);
    uint8_t produced[kStormRSASize];
    const int32_t length =
        IFSSASignatureGeneration(longTermKey, digest, kStormMacSize, haRipeMD160, haRipeMD160,
                                 seEMSA4, false, produced, kStormRSASize);
    OX_ASSERT(length > 0 && static_cast<size_t>(length) <= kStormRSASize);
    // Right-aligned: a signature with leading zero bytes is shorter than the modulus.
    std::memset(signature, 0, kStormRSASize);
    // A signature one byte short starts at signature + 1, behind a single zero byte.
    std::memcpy(signature + kStormRSASize - length, produced, static_cast<size_t>(length));
}

void ReadServerHello(const uint8_t* message, const TIFPublicKey& longTermKey,
                     TStormNonceHolder& nonces, TIFPublicKey& temporaryKey)
{
    // The digest covers the server's random, so it is stored before the signature is checked.
    // After an exception the nonces hold unverified bytes, while temporaryKey is still as the
    // caller passed it.
    std::memcpy(nonces.data() + kStormRandomSize, message, kStormRandomSize);
    const uint8_t* modulus = message + kStormRandomSize;
    const uint8_t* signature = modulus + kStormRSASize;
    uint8_t digest[kStormMacSize];
    StormSignatureDigest(nonces, modulus, digest);
    if (!IFSSASignatureVerification(longTermKey, digest, kStormMacSize, signature, kStormRSASize,
                                    haRipeMD160, haRipeMD160, seEMSA4, false))
        throw Exception("Signature verification failed.");
    TMPVar n;
    Base256ToUMPInt(n, modulus, kStormRSASize, 0);
    if (MPMSB(n) != kStormRSABits)
        throw Exception("Signature verification failed.");
    // The old numbers are freed only once the new modulus has passed both checks. Release then
    // hands n over to temporaryKey, which owns it from here on.
    DisposeIFPublicKey(temporaryKey);
    temporaryKey.KeyType = ktRSA1;
    temporaryKey.N = n.Release();
    temporaryKey.E = IntToMPInt(kPublicExponent);
}

void MakeSharedSecret(const TIFPublicKey& temporaryKey, uint8_t* secret, uint8_t* message)
{
    TMPVar s, c;
    MPRandomBound(s, nullptr, temporaryKey.N);
    // The secret is written at the full modulus width, leading zeros included. DecryptSharedSecret
    // does the same, since the key schedule hashes bytes and a shorter form would give other keys.
    MPIntToBase256(s, secret, kStormRSASize);
    IFEP_RSA(temporaryKey, s, c);
    MPIntToBase256(c, message, kStormRSASize);
}

void DecryptSharedSecret(const TIFPrivateKey& temporaryKey, const TIFPublicKey& temporaryPublic,
                         const uint8_t* message, uint8_t* secret)
{
    TMPVar c;
    Base256ToUMPInt(c, message, kStormSecretMessageSize, 0);
    // RSA works on numbers below the modulus, so a larger value is refused before the private key
    // is used.
    if (MPCompare(c, temporaryPublic.N) >= 0)
        throw Exception("Shared secret decryption failed.");
    // Blinding: the private operation works on c * r^e, so its timing tells nothing of c.
    TMPVar one(IntToMPInt(1)), r, inverse;
    for (int attempt = 0;; ++attempt) {
        if (attempt == 16)
            throw Exception("Shared secret decryption failed.");
        // The blinding can be undone only if r has an inverse modulo N. With a modulus of two
        // large primes nearly every r has one, so 16 failures in a row mean that something else is
        // wrong.
        MPRandomBound(r, one, temporaryPublic.N);
        MPInvMod(r, temporaryPublic.N, inverse);
        if (inverse.get() && MPMSB(inverse) > 0)
            break;
    }
    TMPVar blinded, y;
    // With N = 33, e = 3, d = 7, c = 31 and r = 2, the blinded value is 31 * 8 mod 33 = 17. The
    // private operation gives 8, and multiplying by the inverse of 2, which is 17, gives 4, the
    // number whose cube is 31 mod 33.
    MPExpModMontPublic(r, temporaryPublic.E, temporaryPublic.N, blinded);
    MPMulMod(blinded, c, temporaryPublic.N);
    IFPrivateKeyOperation(temporaryKey, blinded, y);
    MPMulMod(y, inverse, temporaryPublic.N);
    if (!y.get() || MPMSB(y) > kStormRSABits)
        throw Exception("Shared secret decryption failed.");
    MPIntToBase256(y, secret, kStormRSASize);
}

void MakeGreeting(TStormProtector& sender, const TStormNonceHolder& nonces, uint8_t* message)
{
    std::memcpy(message, nonces.data(), kStormNonceSize);
    // This moves the sender's key stream and counter on, so the other end must run CheckGreeting
    // on the matching protector before it reads a record.
    sender.Protect(message, kStormNonceSize);
    sender.GetHMAC(message + kStormNonceSize);
}

void CheckGreeting(TStormProtector& receiver, TStormRole role, const TStormNonceHolder& nonces,
                   uint8_t* message)
{
    const bool server = role == TStormRole::Server;
    // Decrypts in the caller's buffer. The MAC then shows that both ends derived the same keys,
    // and the comparison after it that they saw the same nonces.
    receiver.Unprotect(message, kStormNonceSize);
    if (!receiver.CheckHMAC(message + kStormNonceSize))
        throw Exception(server ? "Invalid client greeting MAC."
                               : "Connection failed (invalid server greeting MAC).");
    if (!ConstantTimeEqual(message, nonces.data(), kStormNonceSize))
        throw Exception(server ? "Invalid client greeting."
                               : "Connection failed (invalid server greeting).");
}

// ---- record reader ----

TStormRecordReader::TStormRecordReader(TStormProtector& protector, TStormRole role,
                                       int64_t maxLength)
    : protector_(protector), role_(role), maxLength_(maxLength)
{
    OX_ASSERT(maxLength >= 0 && maxLength <= kStormMaxResponseLength);
}

void TStormRecordReader::SetMaxLength(int64_t maxLength)
{
    OX_ASSERT(maxLength >= 0 && maxLength <= kStormMaxResponseLength);
    // The limit is compared when a length's MAC has been checked, so a new one does not affect a
    // body already being received.
    maxLength_ = maxLength;
}

size_t TStormRecordReader::Wanted() const
{
    // Zero means either a complete message or a failed reader. Otherwise the count stops at the
    // end of the current part, so a caller that respects it never hands over bytes of the next
    // part.
    if (failed_)
        return 0;
    switch (phase_) {
    case TPhase::Length:
        return kStormLengthSize - got_;
    case TPhase::LengthMac:
    case TPhase::BodyMac:
        return kStormMacSize - got_;
    case TPhase::Body:
        return static_cast<size_t>(length_) - got_;
    case TPhase::Complete:
        return 0;
    }
    return 0;
}

float TStormRecordReader::BodyFraction() const
{
    switch (phase_) {
    case TPhase::Length:
    case TPhase::LengthMac:
        return 0;
    case TPhase::Body:
        // The body phase is entered only with a length of at least 2, so this does not divide by
        // zero.
        return static_cast<float>(static_cast<double>(got_) / static_cast<double>(length_));
    case TPhase::BodyMac:
    case TPhase::Complete:
        return 1;
    }
    return 0;
}

const char* TStormRecordReader::Side() const
{
    return role_ == TStormRole::Server ? "request" : "response";
}

void TStormRecordReader::Feed(uint8_t* data, size_t count)
{
    // A part may come in any number of pieces, but a piece may not reach past its part. Encrypted
    // parts are decrypted in the caller's buffer. Once a message is complete, TakePayload must be
    // called before more can be fed.
    OX_ASSERT(count <= Wanted());
    if (count == 0)
        return;
    switch (phase_) {
    case TPhase::Length:
        protector_.Unprotect(data, count);
        std::memcpy(small_ + got_, data, count);
        got_ += count;
        if (got_ == kStormLengthSize) {
            // An announced value with its top bit set turns negative here and is refused by the
            // lower limit in the next phase.
            length_ = static_cast<int64_t>(GetInt64LE(small_));
            phase_ = TPhase::LengthMac;
            got_ = 0;
        }
        break;
    case TPhase::LengthMac:
    case TPhase::BodyMac:
        std::memcpy(small_ + got_, data, count);
        got_ += count;
        if (got_ < kStormMacSize)
            break;
        got_ = 0;
        if (phase_ == TPhase::LengthMac) {
            // Unusable from here on if a check fails: it stays mid-message.
            failed_ = true;
            if (!protector_.CheckHMAC(small_))
                throw Exception(Format("Invalid %s length MAC.", Side()));
            // The body holds at least the two bytes of the padding count, hence the lower limit of
            // 2. The length is judged only after its MAC has matched.
            if (length_ < 2 || length_ > maxLength_)
                throw Exception(
                    Format("Invalid %s length: %lld.", Side(), static_cast<long long>(length_)));
            failed_ = false;
            body_ = std::make_unique<TFastMemoryStream>();
            phase_ = TPhase::Body;
        } else {
            failed_ = true;
            if (!protector_.CheckHMAC(small_))
                throw Exception(Format("Invalid %s MAC.", Side()));
            const int padding = paddingBytes_[0] | (paddingBytes_[1] << 8);
            // With a length of 10, eight bytes follow the count: a padding of 8 leaves an empty
            // payload and is accepted, a padding of 9 is refused.
            if (length_ - 2 < padding)
                throw Exception(Format("Invalid %s padding length: %d.", Side(), padding));
            failed_ = false;
            phase_ = TPhase::Complete;
        }
        break;
    case TPhase::Body:
        protector_.Unprotect(data, count);
        // The two count bytes may come in separate pieces: with got_ at 1, data[0] goes to
        // paddingBytes_[1].
        for (size_t i = got_; i < 2 && i < got_ + count; ++i)
            paddingBytes_[i] = data[i - got_];
        // Grows with what arrives; the announced length reserves nothing.
        body_->WriteBuffer(data, static_cast<int32_t>(count));
        got_ += count;
        if (got_ == static_cast<size_t>(length_)) {
            phase_ = TPhase::BodyMac;
            got_ = 0;
        }
        break;
    case TPhase::Complete:
        OX_ASSERT(false);
    }
}

bool TStormRecordReader::PayloadStartsWith(const std::string& prefix) const
{
    OX_ASSERT(phase_ == TPhase::Complete && !failed_);
    const int32_t padding = paddingBytes_[0] | (paddingBytes_[1] << 8);
    if (length_ - 2 - padding < static_cast<int64_t>(prefix.size()))
        return false;
    // Only looks ahead: the position is put back and the body stays here, so TakePayload still
    // returns the whole payload afterwards.
    const int64_t position = body_->Position();
    body_->SetPosition(2 + padding);
    std::string start(prefix.size(), '\0');
    const int32_t got = body_->Read(start.data(), static_cast<int32_t>(start.size()));
    body_->SetPosition(position);
    return got == static_cast<int32_t>(start.size()) && start == prefix;
}

std::unique_ptr<TInputStream> TStormRecordReader::TakePayload()
{
    OX_ASSERT(phase_ == TPhase::Complete && !failed_);
    const int32_t padding = paddingBytes_[0] | (paddingBytes_[1] << 8);
    // A length of 20 with a padding of 5 leaves 13 payload bytes, starting at offset 7.
    const int32_t size = static_cast<int32_t>(length_ - 2 - padding);
    std::unique_ptr<TFastMemoryStream> stream = std::move(body_);
    stream->SetPosition(2 + padding);
    // Makes the reader ready for the next message. The protector is not reset, since its counter
    // and key stream must run on.
    phase_ = TPhase::Length;
    got_ = 0;
    length_ = 0;
    return std::make_unique<TInputStream>(std::move(stream), size);
}

// ---- record writer ----

void TStormRecordWriter::Begin(std::unique_ptr<TStream> payload, int64_t size)
{
    // Leaves room for the largest padding and its count, so the announced length cannot exceed the
    // highest limit a reader accepts.
    OX_ASSERT(size >= 0 && size <= kStormMaxResponseLength - 2 - kStormMaxPadding);
    std::unique_ptr<TStream> padding = GeneratePadding();
    const int64_t paddingSize = padding->Size();
    // The padding size includes its two count bytes: five padding bytes and a payload of 100
    // announce 107, sent as runs of 7 and 100.
    BeginRaw(paddingSize + size, std::move(padding), paddingSize);
    // Set only after BeginRaw, which clears the second run.
    runs_[1] = std::move(payload);
    runLeft_[1] = size;
}

void TStormRecordWriter::BeginRaw(int64_t announcedLength, std::unique_ptr<TStream> body,
                                  int64_t bodySize)
{
    // A new message may begin only after Fill has sent the last MAC byte of the one before; small_
    // and the runs are shared between messages.
    OX_ASSERT(phase_ == TPhase::Idle && bodySize >= 0);
    PutInt64LE(static_cast<uint64_t>(announcedLength), small_);
    protector_.Protect(small_, kStormLengthSize);
    runLeft_[0] = body ? bodySize : 0;
    runs_[0] = std::move(body);
    runs_[1].reset();
    runLeft_[1] = 0;
    phase_ = TPhase::Length;
    done_ = 0;
}

size_t TStormRecordWriter::Fill(uint8_t* buffer, size_t room)
{
    size_t written = 0;
    const auto copySmall = [&](size_t partSize) {
        const size_t n = std::min(partSize - done_, room - written);
        std::memcpy(buffer + written, small_ + done_, n);
        written += n;
        done_ += n;
        return done_ == partSize;
    };
    // All progress is kept in members, so a message can be drained through buffers of any size. A
    // result below room means that the message is finished; a full buffer leaves that open, and
    // the next call then returns 0 or the rest.
    while (written < room && phase_ != TPhase::Idle) {
        switch (phase_) {
        case TPhase::Length:
            if (copySmall(kStormLengthSize)) {
                // small_ holds first the length and then its MAC, so the MAC is taken only when
                // the last length byte has been copied out.
                protector_.GetHMAC(small_);
                phase_ = TPhase::LengthMac;
                done_ = 0;
            }
            break;
        case TPhase::LengthMac:
            if (copySmall(kStormMacSize)) {
                phase_ = TPhase::Body;
                done_ = 0;
            }
            break;
        case TPhase::Body: {
            // The padding run goes out completely before the payload run; one pass reads from one
            // run, and the loop comes back for the other.
            const int run = runLeft_[0] > 0 ? 0 : 1;
            const size_t n = static_cast<size_t>(std::min<int64_t>(
                runLeft_[run], static_cast<int64_t>(std::min(room - written, kMaxCipherRun))));
            if (n > 0) {
                runs_[run]->ReadBuffer(buffer + written, static_cast<int32_t>(n));
                protector_.Protect(buffer + written, n);
                written += n;
                runLeft_[run] -= static_cast<int64_t>(n);
            }
            // Tested even when nothing was read, so that an empty body, as from BeginRaw with a
            // null stream, still goes on to its MAC.
            if (runLeft_[0] == 0 && runLeft_[1] == 0) {
                runs_[0].reset();
                runs_[1].reset();
                protector_.GetHMAC(small_);
                phase_ = TPhase::BodyMac;
                done_ = 0;
            }
            break;
        }
        case TPhase::BodyMac:
            if (copySmall(kStormMacSize))
                phase_ = TPhase::Idle;
            break;
        case TPhase::Idle:
            break;
        }
    }
    return written;
}
