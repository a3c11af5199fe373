/*
 * Computes SHA-256 through OpenSSL in two ways: a whole stream read piece by piece, and an
 * accumulator that its caller feeds. The stream path checks cancellation, provider, digest context
 * and buffer in that order, all before the first read, so an unavailable result leaves the stream
 * where it was for a fallback. The overload without a buffer allocates one and hands over to the
 * other. The accumulator does not consult the provider or its forced-unavailable switch.
 */
#include "platform/CngSha256Provider.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace plinova::packageIntegrity
{
namespace
{
std::atomic<bool> forcedUnavailable { false };

constexpr int readBufferBytes = 1 << 20;

struct AlignedFree
{
    void operator() (void* p) const noexcept { std::free (p); }
};
} // namespace

CngSha256Provider::CngSha256Provider()
{
    const auto* md = EVP_sha256();
    if (md == nullptr)
        return;

    digestLength_ = EVP_MD_get_size (md);
    objectLength_ = EVP_MD_get_block_size (md);
    // The handle is published only together with availability, after the digest size is confirmed
    // as 32 bytes, the length both finishing paths insist on.
    if (objectLength_ > 0 && digestLength_ == 32)
    {
        handle_ = md;
        available_ = true;
    }
}

const CngSha256Provider& CngSha256Provider::get()
{
    static const CngSha256Provider provider;
    return provider;
}

bool CngSha256Provider::isAvailable() const noexcept
{
    // Relaxed order is enough: the switch stands alone and publishes no other data.
    return available_ && ! forcedUnavailable.load (std::memory_order_relaxed);
}

void CngSha256Provider::setForcedUnavailable (bool forced) noexcept
{
    forcedUnavailable.store (forced, std::memory_order_relaxed);
}

juce::String bytesToLowerHex (const unsigned char* bytes, size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.resize (size * 2);
    for (size_t i = 0; i < size; ++i)
    {
        // High half first: the byte 0xA5 becomes "a" then "5", so 32 bytes give 64 digits.
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return juce::String (text);
}

Sha256Accumulator::Sha256Accumulator()
{
    // A context that fails to initialise is freed here and ctx_ stays null, which makes update
    // return false and finishHex return an empty string.
    auto* ctx = EVP_MD_CTX_new();
    if (ctx != nullptr && EVP_DigestInit_ex (ctx, EVP_sha256(), nullptr) == 1)
        ctx_ = ctx;
    else if (ctx != nullptr)
        EVP_MD_CTX_free (ctx);
}

Sha256Accumulator::~Sha256Accumulator()
{
    if (ctx_ != nullptr)
        EVP_MD_CTX_free (static_cast<EVP_MD_CTX*> (ctx_));
}

bool Sha256Accumulator::update (const void* data, size_t size) noexcept
{
    return ctx_ != nullptr && EVP_DigestUpdate (static_cast<EVP_MD_CTX*> (ctx_), data, size) == 1;
}

juce::String Sha256Accumulator::finishHex() noexcept
{
    if (ctx_ == nullptr)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE] {};
    unsigned int length = 0;
    // Finalising ends the digest and nothing restarts it, so one accumulator serves one hash.
    if (EVP_DigestFinal_ex (static_cast<EVP_MD_CTX*> (ctx_), digest, &length) != 1 || length != 32)
        return {};
    return bytesToLowerHex (digest, length);
}

CngHashResult sha256HexWithCng (juce::InputStream& stream, juce::String& hexOut,
                                const std::function<bool()>& shouldCancel)
{
    if (shouldCancel && shouldCancel())
        return CngHashResult::canceled;
    if (! CngSha256Provider::get().isAvailable())
        return CngHashResult::unavailable;
    // aligned_alloc memory must go back through std::free, hence the deleter. The size is a
    // multiple of the 32-byte alignment.
    std::unique_ptr<char, AlignedFree> buffer (static_cast<char*> (std::aligned_alloc (32, readBufferBytes)));
    if (buffer == nullptr)
        return CngHashResult::readFailed;
    return sha256HexWithCng (stream, hexOut, shouldCancel, buffer.get(), readBufferBytes);
}

CngHashResult sha256HexWithCng (juce::InputStream& stream, juce::String& hexOut,
                                const std::function<bool()>& shouldCancel, char* buffer, int bufferBytes)
{
    const auto cancelled = [&shouldCancel] { return shouldCancel && shouldCancel(); };

    if (cancelled())
        return CngHashResult::canceled;

    const auto& provider = CngSha256Provider::get();
    if (! provider.isAvailable())
        return CngHashResult::unavailable;

    // Each call owns its context, so concurrent calls share nothing but the read-only provider
    // handle.
    std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> hash (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (hash == nullptr
        || EVP_DigestInit_ex (hash.get(), static_cast<const EVP_MD*> (provider.handle()), nullptr) != 1)
        return CngHashResult::unavailable;

    if (buffer == nullptr || bufferBytes <= 0)
        return CngHashResult::readFailed;

    for (;;)
    {
        if (cancelled())
            return CngHashResult::canceled;

        const int got = stream.read (buffer, bufferBytes);
        if (got < 0)
            return CngHashResult::readFailed;
        if (got == 0)
            break;
        // A read may return fewer bytes than asked for; only those are hashed, and 0 alone ends
        // the loop.
        if (EVP_DigestUpdate (hash.get(), buffer, (size_t) got) != 1)
            return CngHashResult::readFailed;
    }

    // A cancel-aware stream answers a refused read with 0, which looks like the end of the data.
    // Asking again here keeps the digest of a truncated stream from being returned as ok.
    if (cancelled())
        return CngHashResult::canceled;

    unsigned char digest[EVP_MAX_MD_SIZE] {};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex (hash.get(), digest, &length) != 1 || length != 32)
        return CngHashResult::readFailed;

    if (cancelled())
        return CngHashResult::canceled;

    // The output is assigned only on success; every other result leaves the caller's string as it
    // was.
    hexOut = bytesToLowerHex (digest, length);
    return CngHashResult::ok;
}
} // namespace plinova::packageIntegrity
