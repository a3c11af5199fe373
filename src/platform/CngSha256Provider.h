#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace plinova::packageIntegrity
{
// The outcome of hashing through the system's SHA-256 provider.
enum class CngHashResult
{
    ok = 0,
    unavailable = 1, // no provider or hash object; nothing was read from the stream
    canceled = 2,
    readFailed = 3   // the stream reported an error, or a provider call failed while hashing
};

// The process-wide SHA-256 provider that package verification prefers. On this
// platform it is OpenSSL's SHA-256 (which uses the CPU's SHA extensions when
// present); it is looked up once, under thread-safe one-time initialisation, and
// only read afterwards.
class CngSha256Provider
{
public:
    static const CngSha256Provider& get();

    bool isAvailable() const noexcept;
    int objectLength() const noexcept { return objectLength_; }
    int digestLength() const noexcept { return digestLength_; }
    const void* handle() const noexcept { return handle_; }

    // Tests: make the provider report itself unavailable, so callers take their fallback.
    static void setForcedUnavailable (bool forced) noexcept;

private:
    CngSha256Provider();

    const void* handle_ = nullptr; // the EVP_MD
    int objectLength_ = 0;
    int digestLength_ = 0;
    bool available_ = false;
};

// Hashes the rest of the stream with the provider and, on ok, stores 64 lower-case
// hexadecimal digits in the output. The predicate (may be empty) is polled before
// every 1 MiB read and around the final digest.
CngHashResult sha256HexWithCng (juce::InputStream& stream, juce::String& hexOut,
                                const std::function<bool()>& shouldCancel);
// The same, reading into the caller's buffer (bufferBytes above 0) instead of
// one of its own: a run over many entries hashes them all through one buffer.
CngHashResult sha256HexWithCng (juce::InputStream& stream, juce::String& hexOut,
                                const std::function<bool()>& shouldCancel, char* buffer, int bufferBytes);

// One incremental SHA-256 over OpenSSL, used by the general hashing path as well.
class Sha256Accumulator
{
public:
    Sha256Accumulator();
    ~Sha256Accumulator();

    Sha256Accumulator (const Sha256Accumulator&) = delete;
    Sha256Accumulator& operator= (const Sha256Accumulator&) = delete;

    bool isValid() const noexcept { return ctx_ != nullptr; }
    bool update (const void* data, size_t size) noexcept;
    // 64 lower-case hexadecimal digits; empty on failure.
    juce::String finishHex() noexcept;

private:
    void* ctx_ = nullptr; // EVP_MD_CTX
};

// Lower-case hexadecimal text of a byte run.
juce::String bytesToLowerHex (const unsigned char* bytes, size_t size);
} // namespace plinova::packageIntegrity
