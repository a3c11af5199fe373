/*
 * Three inline SVG strings, each a single path in a 24 by 24 view box, which AudioPage sets on its
 * three output configuration cards; a further icon should keep the same view box and fill to match
 * them when drawn and recoloured.
 */
#pragma once

// Monochrome SVG icons of the audio settings (black, recoloured by their users).
namespace plinova::audioicons
{
inline constexpr const char* speaker = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#000000" d="M3 9v6h4l5 4V5L7 9H3zm12.5 3a4.5 4.5 0 0 0-2.5-4v8a4.5 4.5 0 0 0 2.5-4zM13 3.2v2.1a7 7 0 0 1 0 13.4v2.1a9 9 0 0 0 0-17.6z"/></svg>)";
inline constexpr const char* headphones = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#000000" d="M12 3a9 9 0 0 0-9 9v7a2 2 0 0 0 2 2h3v-8H5v-1a7 7 0 0 1 14 0v1h-3v8h3a2 2 0 0 0 2-2v-7a9 9 0 0 0-9-9z"/></svg>)";
inline constexpr const char* jackPlug = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#000000" d="M11 1h2v5h-2zM9 6h6v3H9zM10 9h4v5h-4zM8 14h8v3H8zM11 17h2v6h-2z"/></svg>)";
} // namespace plinova::audioicons
