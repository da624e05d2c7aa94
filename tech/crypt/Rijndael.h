#pragma once
// AES (FIPS-197): the bare block cipher and AES in counter mode.

#include <cstdint>
#include <memory>

#include "tech/crypt/Cipher.h"

// Counter mode runs on the processor's AES instructions where it has them (chosen at run
// time); the table code otherwise. Enable(false) switches them off, Enable(true) back on
// where the processor has them; it returns the previous setting. Tests compare the paths.
namespace rijndael_hw {
bool InUse();
bool Enable(bool enable);
}  // namespace rijndael_hw

class TRijndael_ECB : public TBlockCipher {
public:
    static constexpr int32_t kBlockSize = 16;

    // vectorSize 0: key is the whole of the key material. A key shorter than its size class
    // (16, 24, 32 bytes) is padded with zero bytes; more than 32 bytes are refused.
    TRijndael_ECB(const void* key, int32_t count, int32_t vectorSize = 0);
    ~TRijndael_ECB() override;

    // A copy of another AES object's key and state, its pages locked.
    static std::unique_ptr<TRijndael_ECB> CreateClone(const TCipher& source);
    // Keyed as the parameters describe (see TCipherParams).
    static std::unique_ptr<TRijndael_ECB> CreateIntf(const TCipherParams& params);

    const char* ClassName() const override { return "TRijndael_ECB"; }
    void CleanUp() override;
    int32_t BlockSize() const override { return kBlockSize; }
    TCipherMode Mode() const override { return cmECB; }
    const char* AlgorithmName() const override { return "Rijndael"; }
    const char* OID(int32_t keySize) const override;
    int32_t BlockVectorSize() const override { return 0; }
    int32_t MaxKeySize() const override { return 32; }
    int32_t MinKeySize() const override { return 16; }

    // The bare cipher works block by block: these fail with an assertion.
    void Encrypt(void* buf, int32_t count) override;
    void Decrypt(void* buf, int32_t count) override;

    void SetUp(const void* key, int32_t count, int32_t vectorSize) override;
    void EncryptBlock(void* block) override;
    void EncryptBlockToBuf(void* dst, const void* src) override;
    void DecryptBlock(void* block) override;
    void DecryptBlockToBuf(void* dst, const void* src) override;

    int32_t Rounds() const { return rounds_; }

protected:
    TRijndael_ECB();  // no key yet
    void CopyKeyAndState(const TRijndael_ECB& source);
    size_t InstanceSize() const override { return sizeof(*this); }

    // Counter mode: block 0 the counter, block 1 the current keystream; block 2 is free.
    alignas(16) uint8_t vectorArea_[3 * kBlockSize] = {};
    int32_t rounds_ = 0;
    uint32_t encKeys_[60] = {};  // 4 words per round key, first key byte least significant
    uint32_t decKeys_[60] = {};  // equivalent inverse cipher, in reverse order
};

class TRijndael_CTR final : public TRijndael_ECB {
public:
    // vectorSize 1: the first 16 bytes of key are the initial counter block.
    TRijndael_CTR(const void* key, int32_t count, int32_t vectorSize = 0);

    static std::unique_ptr<TRijndael_CTR> CreateClone(const TCipher& source);
    static std::unique_ptr<TRijndael_CTR> CreateIntf(const TCipherParams& params);

    const char* ClassName() const override { return "TRijndael_CTR"; }
    TCipherMode Mode() const override { return cmCTR; }
    const char* OID(int32_t /*keySize*/) const override { return nullptr; }
    int32_t BlockVectorSize() const override { return 1; }

    // XOR with the keystream AES(counter + 1), AES(counter + 2), ...; the counter is a
    // 128-bit big-endian number incremented before use; the keystream continues across calls.
    void Encrypt(void* buf, int32_t count) override;
    void Decrypt(void* buf, int32_t count) override { Encrypt(buf, count); }

private:
    TRijndael_CTR() = default;
};
