/*
 * Draws 16 random bytes, fixes the bits that mark the UUID's kind and writes them as hex digits
 * with dashes.
 */
#include "platform/RandomUuid.h"

#include <openssl/rand.h>

namespace plinova
{
juce::String makeRandomUuid()
{
    unsigned char bytes[16] {};
    if (RAND_bytes (bytes, (int) sizeof (bytes)) != 1)
    {
        juce::Random random;
        for (auto& b : bytes)
            b = (unsigned char) random.nextInt (256);
    }

    // 0xff becomes 0x4f here and 0xbf in byte 8.
    bytes[6] = (unsigned char) ((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = (unsigned char) ((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant

    static constexpr char digits[] = "0123456789abcdef";
    char text[37] {};
    int out = 0;
    for (int i = 0; i < 16; ++i)
    {
        // Groups of 8-4-4-4-12 digits: 32 digits and 4 dashes fill the 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[out++] = '-';
        text[out++] = digits[bytes[i] >> 4];
        text[out++] = digits[bytes[i] & 0x0f];
    }
    return juce::String (text, 36);
}
} // namespace plinova
