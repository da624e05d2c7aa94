// The generic modes of TBlockCipher, built on EncryptBlock / DecryptBlock. B is the block
// size, S the segment size, V the vector area, K the keystream block after it.

#include <cstring>

#include "tech/crypt/Cipher.h"

namespace {

// Bounds the stack temporaries of TBlockTemp. ProcessMode asserts the block size against it before
// a mode runs, so the modes copy b bytes into a temporary without checking again.
constexpr int32_t kMaxBlock = 64;

struct TBlockTemp {
    uint8_t bytes[kMaxBlock];
    ~TBlockTemp() { WipeMemory(bytes, sizeof(bytes)); }
};

}  // namespace

void TBlockCipher::Encrypt(void* buf, int32_t count)
{
    ProcessMode(static_cast<uint8_t*>(buf), count, true);
}

void TBlockCipher::Decrypt(void* buf, int32_t count)
{
    ProcessMode(static_cast<uint8_t*>(buf), count, false);
}

// Shared by both directions. Only CFB, OFB and CTR keep position_ between calls; ECB, CBC and ABC
// count blocks from the start of each buffer.
void TBlockCipher::ProcessMode(uint8_t* p, int32_t count, bool encrypt)
{
    OX_ASSERT(count >= 0);
    const int32_t b = BlockSize();
    OX_ASSERT(b > 0 && b <= kMaxBlock);
    // The top bit of the mode byte is ignored, so 0x82 runs as cmCBC.
    const int mode = Mode() & 0x7F;
    if (mode != cmECB) {
        // Every chaining mode needs its vector, and the stream-like ones a keystream block.
        OX_ASSERT(vector_ != nullptr && BlockVectorSize() >= (mode == cmABC ? 2 : 1));
    }
    switch (mode) {
    case cmECB:
        // Only whole blocks are processed: with 16-byte blocks and count 20, the last 4 bytes stay
        // as they were.
        for (int32_t i = 0; i + b <= count; i += b) {
            if (encrypt)
                EncryptBlock(p + i);
            else
                DecryptBlock(p + i);
        }
        return;
    case cmCFB:
        ModeCFB(p, count, encrypt);
        return;
    case cmCBC:
        ModeCBC(p, count, encrypt);
        return;
    case cmOFB:
        ModeKeystream(p, count, false);
        return;
    case cmABC:
        ModeABC(p, count, encrypt);
        return;
    case cmCTR:
        ModeKeystream(p, count, true);
        return;
    default:
        throw EAssertionFailed("Cipher mode not supported");
    }
}

void TBlockCipher::ModeCFB(uint8_t* p, int32_t count, bool encrypt)
{
    const int32_t b = BlockSize();
    // A segment size outside 1..b means the full block.
    const int32_t s = (segmentSize_ >= 1 && segmentSize_ <= b) ? segmentSize_ : b;
    uint8_t* v = vector_;
    uint8_t* k = vector_ + VectorAreaSize();
    for (int32_t i = 0; i < count; ++i) {
        if (position_ == 0)
            EncryptBlockToBuf(k, v);
        // The used keystream byte is replaced by the ciphertext byte, which the segment
        // feeds back into V once it is complete, even across calls.
        const uint8_t in = p[i];
        p[i] = static_cast<uint8_t>(in ^ k[position_]);
        // K must collect ciphertext in both directions. When encrypting that is the byte just
        // written, when decrypting the byte read before p[i] was overwritten.
        k[position_] = encrypt ? p[i] : in;
        if (++position_ == s) {
            // V shifts left by one segment and the new ciphertext fills its end. With b = 16 and s
            // = 4, bytes 4..15 move to 0..11 and K[0..3] lands in 12..15. The ranges overlap,
            // hence memmove.
            std::memmove(v, v + s, static_cast<size_t>(b - s));
            std::memcpy(v + (b - s), k, static_cast<size_t>(s));
            position_ = 0;
        }
    }
}

void TBlockCipher::ModeCBC(uint8_t* p, int32_t count, bool encrypt)
{
    const int32_t b = BlockSize();
    uint8_t* v = vector_;
    int32_t i = 0;
    if (encrypt) {
        for (; i + b <= count; i += b) {
            XorBuffers(p + i, v, static_cast<size_t>(b));
            EncryptBlock(p + i);
            std::memcpy(v, p + i, static_cast<size_t>(b));
        }
    } else {
        TBlockTemp saved;
        for (; i + b <= count; i += b) {
            // Decryption is in place, so the ciphertext has to be kept: it becomes V for the next
            // block.
            std::memcpy(saved.bytes, p + i, static_cast<size_t>(b));
            DecryptBlock(p + i);
            XorBuffers(p + i, v, static_cast<size_t>(b));
            std::memcpy(v, saved.bytes, static_cast<size_t>(b));
        }
    }
    // A short tail is XORed with E(V) in both directions, so decryption also calls EncryptBlock
    // here. V is left holding E(V) rather than ciphertext, so both sides must cut the data into
    // calls at the same places.
    if (i < count) {
        EncryptBlock(v);
        XorBuffers(p + i, v, static_cast<size_t>(count - i));
    }
}

void TBlockCipher::ModeKeystream(uint8_t* p, int32_t count, bool counter)
{
    const int32_t b = BlockSize();
    const int32_t s = (segmentSize_ >= 1 && segmentSize_ <= b) ? segmentSize_ : b;
    uint8_t* v = vector_;
    // In OFB the vector is its own keystream: EncryptBlock replaces V in place and the whole block
    // feeds back, even when a segment uses only part of it.
    uint8_t* k = counter ? vector_ + VectorAreaSize() : vector_;
    for (int32_t i = 0; i < count; ++i) {
        if (position_ == 0) {
            if (counter) {
                // The counter moves before it is encrypted, so the first keystream block comes
                // from the initial vector plus 1.
                IncrementCounterBE(v, static_cast<size_t>(b));
                EncryptBlockToBuf(k, v);
            } else {
                EncryptBlock(v);
            }
        }
        p[i] ^= k[position_];
        // Keystream beyond the segment is dropped: with b = 16 and s = 8, bytes 8..15 of each
        // block go unused.
        if (++position_ == s)
            position_ = 0;
    }
}

// The vector area holds two blocks: h, the running XOR of the plaintext, and c, the previous
// ciphertext block.
void TBlockCipher::ModeABC(uint8_t* p, int32_t count, bool encrypt)
{
    const int32_t b = BlockSize();
    const auto n = static_cast<size_t>(b);
    uint8_t* h = vector_;
    uint8_t* c = vector_ + b;
    TBlockTemp prevH, x;
    int32_t i = 0;
    for (; i + b <= count; i += b) {
        uint8_t* blk = p + i;
        std::memcpy(prevH.bytes, h, n);
        if (encrypt) {
            XorBuffers(h, blk, n);  // h := h xor P
            XorBuffers3(x.bytes, h, c, n);
            EncryptBlock(x.bytes);
            XorBuffers3(blk, x.bytes, prevH.bytes, n);  // C := E(h xor c) xor previous h
            std::memcpy(c, blk, n);
        } else {
            XorBuffers3(x.bytes, blk, prevH.bytes, n);
            DecryptBlock(x.bytes);
            XorBuffers(x.bytes, c, n);                  // new h
            // c must still be the old ciphertext in the XOR above, and blk is overwritten by
            // plaintext below, so the update belongs exactly here.
            std::memcpy(c, blk, n);                     // c := C
            XorBuffers3(blk, x.bytes, prevH.bytes, n);  // P := new h xor previous h
            std::memcpy(h, x.bytes, n);
        }
    }
    if (i < count) {
        // The tail uses E(h xor c) as keystream in both directions and leaves h and c unchanged.
        XorBuffers3(x.bytes, h, c, n);
        EncryptBlock(x.bytes);
        XorBuffers(p + i, x.bytes, static_cast<size_t>(count - i));
    }
}
