#pragma once
// Symmetric cipher framework: the abstract cipher, the block cipher with its generic modes
// (ECB, CFB, CBC, OFB, ABC, CTR) and the XOR and counter helpers the modes share.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tech/crypt/SecUtils.h"

using TCipherMode = uint8_t;
constexpr TCipherMode cmECB = 0;
constexpr TCipherMode cmCFB = 1;
constexpr TCipherMode cmCBC = 2;
constexpr TCipherMode cmOFB = 3;
constexpr TCipherMode cmABC = 6;  // accumulated block chaining
constexpr TCipherMode cmCTR = 7;

class ECipherError : public Exception {
public:
    using Exception::Exception;
};

// A cipher described rather than keyed directly. An empty AlgorithmID takes the key as it
// is; otherwise it must be the cipher's OID for the key (then no vector is split off) or its
// keyed-IV OID for the key without the vector (then the first VectorSize blocks of the key
// material are the vector). The key material stays the caller's.
struct TCipherParams {
    std::string AlgorithmID;
    const void* Key = nullptr;
    int32_t KeyLength = 0;
    int32_t VectorSize = 0;  // in blocks
};

class TCipher {
public:
    virtual ~TCipher();
    TCipher(const TCipher&) = delete;
    TCipher& operator=(const TCipher&) = delete;

    virtual const char* ClassName() const = 0;
    virtual void CleanUp() = 0;  // wipes keys and vectors
    virtual std::string GetVectorString() const = 0;
    virtual void SetVectorString(const std::string& s) = 0;
    // Keeps the object's pages out of swap until it is freed (failures ignored).
    virtual void LockInstance();
    virtual void UnlockInstance();

    virtual int32_t BlockSize() const { return -1; }
    virtual TCipherMode Mode() const { return cmECB; }
    virtual const char* AlgorithmName() const { return nullptr; }
    virtual const char* OID(int32_t /*keySize*/) const { return nullptr; }
    virtual const char* KeyedIVOID(int32_t /*keySize*/) const { return nullptr; }

    // A class overrides at least one of each pair.
    virtual void Decrypt(void* buf, int32_t count);
    virtual void DecryptToBuf(const void* src, void* dst, int32_t count);
    virtual void Encrypt(void* buf, int32_t count);
    virtual void EncryptToBuf(const void* src, void* dst, int32_t count);

    virtual void GetVectorBuf(void* iv, int32_t count) const;
    virtual void SetUp(const void* key, int32_t count, int32_t vectorSize) = 0;
    virtual void SetVectorBuf(const void* iv, int32_t count);

protected:
    TCipher() = default;
    // The body of the keyed constructor: LockInstance, then SetUp.
    virtual void SetUpKey(const void* key, int32_t count, int32_t vectorSize);
    // The body of the factory CreateIntf: checks the algorithm, then SetUpKey.
    virtual void SetUpFromParams(const TCipherParams& params);
    // The size LockInstance covers: the concrete object.
    virtual size_t InstanceSize() const = 0;
    [[noreturn]] static void RaiseCloneNotImplemented(const char* className, const TCipher& source);

private:
    const void* lockedAddr_ = nullptr;
    size_t lockedSize_ = 0;
};

class TBlockCipher : public TCipher {
public:
    void CleanUp() override;
    std::string GetVectorString() const override;
    void SetVectorString(const std::string& s) override;
    void Decrypt(void* buf, int32_t count) override;
    void Encrypt(void* buf, int32_t count) override;
    void GetVectorBuf(void* iv, int32_t count) const override;
    void SetVectorBuf(const void* iv, int32_t count) override;

    // Each pair is defined through the other; a concrete cipher overrides one of each.
    virtual void DecryptBlock(void* block);
    virtual void DecryptBlockToBuf(void* dst, const void* src);
    virtual void EncryptBlock(void* block);
    virtual void EncryptBlockToBuf(void* dst, const void* src);

    // Sets the unit of the stream-like modes; returns the block size.
    virtual int32_t SetSegmentSize(int32_t value);
    virtual int32_t BlockVectorSize() const { return -1; }
    virtual int32_t MaxKeySize() const { return -1; }
    virtual int32_t MinKeySize() const { return -1; }
    // Vector size 0: the whole of key is the key. Otherwise the first BlockSize x
    // vectorSize bytes are the initial vector and the rest the key.
    virtual void SetUpWithVector(const void* key, int32_t count, int32_t vectorSize);

    int32_t SegmentSize() const { return segmentSize_; }
    int32_t Position() const { return position_; }

protected:
    TBlockCipher() = default;
    void SetUpKey(const void* key, int32_t count, int32_t vectorSize) override;  // no lock
    // Refuses a vector size the class does not have before the algorithm check.
    void SetUpFromParams(const TCipherParams& params) override;
    // The concrete class owns the storage: BlockSize x BlockVectorSize bytes at least,
    // plus one block of keystream for the stream-like modes.
    void SetVectorArea(uint8_t* area) { vector_ = area; }
    uint8_t* VectorArea() const { return vector_; }
    size_t VectorAreaSize() const;

    int32_t segmentSize_ = 0;
    int32_t position_ = 0;  // next unused keystream byte; 0 = none left

private:
    void ProcessMode(uint8_t* p, int32_t count, bool encrypt);
    void ModeCFB(uint8_t* p, int32_t count, bool encrypt);
    void ModeCBC(uint8_t* p, int32_t count, bool encrypt);
    void ModeKeystream(uint8_t* p, int32_t count, bool counter);
    void ModeABC(uint8_t* p, int32_t count, bool encrypt);

    uint8_t* vector_ = nullptr;
};

// dst ^= src, word by word and then byte by byte.
void XorBuffers(void* dst, const void* src, size_t count);
// dst = a ^ b.
void XorBuffers3(void* dst, const void* a, const void* b, size_t count);
// Adds 1 to a big-endian counter of count bytes; all ones wraps to zero.
void IncrementCounterBE(void* counter, size_t count);
